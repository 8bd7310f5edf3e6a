#include "selftest/core/AldlMessage.h"
#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/J1708Message.h"
#include "selftest/core/J1939Message.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace selftest {

namespace {

std::vector<std::uint8_t> dataOf(const Message& p_message) {
    std::vector<std::uint8_t> data;
    p_message.getData(data);
    return data;
}

// ATA (J1708). Sent: priority 3, MID 172, data 128, 240, 128 (a request of parameter 240).
// Receive rule: a message from MID 128. Transmit rule: from MID 128, first data byte 240.
constexpr std::uint8_t ATA_REQUEST_MID = 172;
constexpr std::uint8_t ATA_REPLY_MID = 128;
constexpr std::uint8_t ATA_REPLY_FIRST_DATA = 240;

std::unique_ptr<Message> ataMessage() {
    auto message = std::make_unique<J1708Message>();
    message->setMID(ATA_REQUEST_MID);
    message->setData({128, 240, 128});
    return message;
}

bool ataReceive(const Message& p_message) {
    const auto* message = dynamic_cast<const J1708Message*>(&p_message);
    return message != nullptr && message->getMID() == ATA_REPLY_MID;
}

bool ataTransmit(const Message& p_message) {
    const auto* message = dynamic_cast<const J1708Message*>(&p_message);
    if (message == nullptr || message->getMID() != ATA_REPLY_MID) {
        return false;
    }
    const auto data = dataOf(*message);
    return !data.empty() && data[0] == ATA_REPLY_FIRST_DATA;
}

// ALDL. Sent: escape alone, a pause, then "KHQ" (AldlMessage::prepareToSend sends the escape).
// Receive rule: at least 7 bytes, bytes 3 to 6 the character '0'. Transmit rule: starts with
// "K-H/KORVELAN".
constexpr std::string_view ALDL_REPLY = "K-H/KORVELAN";

std::unique_ptr<Message> aldlMessage() {
    auto message = std::make_unique<AldlMessage>();
    message->setData({'K', 'H', 'Q'});
    return message;
}

bool aldlReceive(const Message& p_message) {
    if (dynamic_cast<const AldlMessage*>(&p_message) == nullptr) {
        return false;
    }
    const auto data = dataOf(p_message);
    return data.size() >= 7 &&
           std::all_of(data.begin() + 3, data.begin() + 7, [](std::uint8_t p_byte) { return p_byte == '0'; });
}

bool aldlTransmit(const Message& p_message) {
    if (dynamic_cast<const AldlMessage*>(&p_message) == nullptr) {
        return false;
    }
    const auto data = dataOf(p_message);
    return data.size() >= ALDL_REPLY.size() && std::equal(ALDL_REPLY.begin(), ALDL_REPLY.end(), data.begin());
}

// J1939. Sent: group 65314 (0xFF22) from 249 (0xF9) to 33 (0x21), data 10, 1, 0, 0, 0, 0, 0, 0.
// Receive rule: a message from source address 0 or 33. Transmit rule: group 65529 (0xFFF9) from 33 to
// 255, at least 8 data bytes: 10, 1, any four, 0, 0.
constexpr std::int32_t J1939_REQUEST_GROUP = 65314;
constexpr std::uint8_t J1939_REQUEST_SOURCE = 249;
constexpr std::uint8_t J1939_REQUEST_DESTINATION = 33;
constexpr std::uint32_t J1939_REPLY_GROUP = 65529;
constexpr std::uint8_t J1939_REPLY_SOURCE = 33;
constexpr std::uint8_t J1939_REPLY_DESTINATION = 255;
constexpr std::uint8_t J1939_OTHER_SOURCE = 0;

std::unique_ptr<Message> j1939Message() {
    auto message = std::make_unique<J1939Message>();
    message->setGroupId(J1939_REQUEST_GROUP);
    message->setSourceAddress(J1939_REQUEST_SOURCE);
    message->setDestinationAddress(J1939_REQUEST_DESTINATION);
    message->setData({10, 1, 0, 0, 0, 0, 0, 0});
    return message;
}

bool j1939Receive(const Message& p_message) {
    const auto* message = dynamic_cast<const J1939Message*>(&p_message);
    if (message == nullptr) {
        return false;
    }
    const std::uint8_t source = message->sourceAddress();
    return source == J1939_OTHER_SOURCE || source == J1939_REPLY_SOURCE;
}

bool j1939Transmit(const Message& p_message) {
    const auto* message = dynamic_cast<const J1939Message*>(&p_message);
    if (message == nullptr || message->groupId() != J1939_REPLY_GROUP ||
        message->sourceAddress() != J1939_REPLY_SOURCE ||
        message->destinationAddress() != J1939_REPLY_DESTINATION) {
        return false;
    }
    const auto data = dataOf(*message);
    return data.size() >= 8 && data[0] == 10 && data[1] == 1 && data[6] == 0 && data[7] == 0;
}

} // namespace

const BusCheckDefinition ATA_CHECK{"ATA", "J1708", ataMessage, ataReceive, ataTransmit};
const BusCheckDefinition ALDL_CHECK{"ALDL", "ALDL", aldlMessage, aldlReceive, aldlTransmit};
const BusCheckDefinition J1939_CHECK{"J1939", "J1939", j1939Message, j1939Receive, j1939Transmit};

} // namespace selftest
