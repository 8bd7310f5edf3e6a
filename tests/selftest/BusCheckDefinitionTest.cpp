// The three bus tests as data: their labels, protocols, test messages and acceptance rules.

#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/AldlMessage.h"
#include "selftest/core/CanMessage.h"
#include "selftest/core/J1708Message.h"
#include "selftest/core/J1939Message.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace selftest::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A received buffer: a time stamp, then the message.
Bytes received(const Bytes& p_message) {
    Bytes bytes(4 + p_message.size()); // sized at once: GCC 12 at -O2 misreads a growing insert
    bytes[3] = 1;
    std::copy(p_message.begin(), p_message.end(), bytes.begin() + 4);
    return bytes;
}

template <typename Kind> std::unique_ptr<Message> make(const Bytes& p_message) {
    const Bytes bytes = received(p_message);
    return std::make_unique<Kind>(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

Bytes text(const std::string& p_text) {
    return Bytes(p_text.begin(), p_text.end());
}

// As the Test judges: a rule that raises refuses.
bool passes(BusCheckDefinition::Rule p_rule, const Message& p_message) {
    try {
        return p_rule(p_message);
    } catch (...) {
        return false;
    }
}

Bytes sendBytes(const BusCheckDefinition& p_check) {
    const auto message = p_check.testMessage();
    const auto buffer = message->createBuffer();
    return Bytes(buffer.get(), buffer.get() + message->length());
}

TEST(BusCheckDefinitionTest, LabelsProtocolsAndTestMessages) {
    EXPECT_EQ(std::string(ATA_CHECK.name) + " " + ATA_CHECK.protocol, "ATA J1708");
    EXPECT_EQ(std::string(ALDL_CHECK.name) + " " + ALDL_CHECK.protocol, "ALDL ALDL");
    EXPECT_EQ(std::string(J1939_CHECK.name) + " " + J1939_CHECK.protocol, "J1939 J1939");
    EXPECT_EQ(sendBytes(ATA_CHECK), (Bytes{3, 172, 128, 240, 128}));
    EXPECT_EQ(sendBytes(ALDL_CHECK), text("KHQ"));
    EXPECT_EQ(sendBytes(J1939_CHECK), (Bytes{0x22, 0xFF, 0, 0, 0xF9, 0x21, 10, 1, 0, 0, 0, 0, 0, 0}));
}

struct RuleCase {
    const char* what;
    std::unique_ptr<Message> message;
    bool receive;
    bool transmit;
};

void expectRules(const BusCheckDefinition& p_check, const std::vector<RuleCase>& p_cases) {
    for (const RuleCase& item : p_cases) {
        SCOPED_TRACE(std::string(p_check.name) + ": " + item.what);
        EXPECT_EQ(passes(p_check.isReceiveReply, *item.message), item.receive);
        EXPECT_EQ(passes(p_check.isTransmitReply, *item.message), item.transmit);
    }
}

TEST(BusCheckDefinitionTest, AtaRules) {
    std::vector<RuleCase> cases;
    cases.push_back({"MID 128 alone", make<J1708Message>({128}), true, false});
    cases.push_back({"MID 128, 240", make<J1708Message>({128, 240, 5}), true, true});
    cases.push_back({"MID 128, 84", make<J1708Message>({128, 84}), true, false});
    cases.push_back({"MID 130, 240", make<J1708Message>({130, 240}), false, false});
    cases.push_back({"another class", make<CanMessage>({128, 240, 0, 0, 0, 240}), false, false});
    expectRules(ATA_CHECK, cases);
}

TEST(BusCheckDefinitionTest, AldlRules) {
    std::vector<RuleCase> cases;
    cases.push_back({"traffic", make<AldlMessage>(text("ABC0000\r\n")), true, false});
    cases.push_back({"six bytes", make<AldlMessage>(text("ABC000")), false, false});
    cases.push_back({"one digit off", make<AldlMessage>(text("ABC0100\r\n")), false, false});
    cases.push_back({"reply", make<AldlMessage>(text("K-H/KORVELAN\r\n")), false, true});
    cases.push_back({"short reply", make<AldlMessage>(text("K-H/KORVELA")), false, false});
    cases.push_back({"another class", make<J1708Message>(text("K-H/KORVELAN")), false, false});
    expectRules(ALDL_CHECK, cases);
}

TEST(BusCheckDefinitionTest, J1939Rules) {
    std::vector<RuleCase> cases;
    cases.push_back({"from 0", make<J1939Message>({0x00, 0xF0, 0, 3, 0, 255}), true, false});
    cases.push_back({"from 5", make<J1939Message>({0x00, 0xF0, 0, 3, 5, 255}), false, false});
    cases.push_back(
        {"reply", make<J1939Message>({0xF9, 0xFF, 0, 6, 33, 255, 10, 1, 9, 9, 9, 9, 0, 0}), true, true});
    cases.push_back({"reply, seven data bytes",
                     make<J1939Message>({0xF9, 0xFF, 0, 6, 33, 255, 10, 1, 0, 0, 0, 0, 0}), true, false});
    cases.push_back({"reply, byte 7 set",
                     make<J1939Message>({0xF9, 0xFF, 0, 6, 33, 255, 10, 1, 0, 0, 0, 0, 0, 1}), true, false});
    cases.push_back({"reply to 254", make<J1939Message>({0xF9, 0xFF, 0, 6, 33, 254, 10, 1, 0, 0, 0, 0, 0, 0}),
                     true, false});
    // A data page bit: groupId raises, so the transmit rule refuses; the source address still answers.
    cases.push_back(
        {"data page", make<J1939Message>({0xF9, 0xFF, 1, 6, 33, 255, 10, 1, 0, 0, 0, 0, 0, 0}), true, false});
    cases.push_back({"another class", make<J1708Message>({0, 0, 0, 0, 33, 255}), false, false});
    expectRules(J1939_CHECK, cases);
}

} // namespace
} // namespace selftest::testing
