#include "selftest/core/J1939Test.h"

#include "selftest/core/Bus.h"
#include "selftest/core/J1939Message.h"

namespace selftest {

namespace {
constexpr std::int32_t REQUEST_GROUP = 65314; // 0xFF22
constexpr std::uint8_t REQUEST_SOURCE = 249;
constexpr std::uint8_t REQUEST_DESTINATION = 33;
constexpr std::uint32_t REPLY_GROUP = 65529; // 0xFFF9
constexpr std::uint8_t REPLY_SOURCE = 33;
constexpr std::uint8_t REPLY_DESTINATION = 255;
} // namespace

J1939Test::J1939Test(RunnerView& aView) : Test(aView) {
    auto message = std::make_unique<J1939Message>();
    message->setGroupId(REQUEST_GROUP);
    message->setSourceAddress(REQUEST_SOURCE);
    message->setDestinationAddress(REQUEST_DESTINATION);
    message->setData({10, 1, 0, 0, 0, 0, 0, 0});
    m_testMessage = std::move(message);
}

std::string J1939Test::name() const {
    return "J1939";
}

std::int16_t J1939Test::connect() {
    try {
        return Bus::getInstance().connect(comPort, "J1939");
    } catch (...) {
        return ERR_DLL_NOT_INITIALIZED;
    }
}

bool J1939Test::isReceiveReply(const Message& aMessage) const {
    try {
        const auto* message = dynamic_cast<const J1939Message*>(&aMessage);
        if (message == nullptr) {
            return false;
        }
        const std::uint8_t source = message->sourceAddress();
        return source == 0 || source == REPLY_SOURCE;
    } catch (...) {
        return false;
    }
}

bool J1939Test::isTransmitReply(const Message& aMessage) const {
    try {
        const auto* message = dynamic_cast<const J1939Message*>(&aMessage);
        if (message == nullptr || message->groupId() != REPLY_GROUP ||
            message->sourceAddress() != REPLY_SOURCE || message->destinationAddress() != REPLY_DESTINATION) {
            return false;
        }
        std::vector<std::uint8_t> data;
        message->getData(data);
        return data.size() >= 8 && data[0] == 10 && data[1] == 1 && data[6] == 0 && data[7] == 0;
    } catch (...) {
        return false;
    }
}

} // namespace selftest
