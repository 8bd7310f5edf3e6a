#include "TestSupport.h"

#include "errors/CallOrderFailure.h"
#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"
#include "selftest/core/AldlMessage.h"
#include "selftest/core/CanMessage.h"
#include "selftest/core/J1708Message.h"
#include "selftest/core/J1939Message.h"

namespace selftest::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sendBytes(const Message& p_message) {
    const auto buffer = p_message.createBuffer();
    return Bytes(buffer.get(), buffer.get() + p_message.length());
}

TEST(MessageTest, BuildsTheSendBuffersOfTheTests) {
    J1708Message j1708;
    j1708.setMID(172);
    j1708.setData({128, 240, 128});
    EXPECT_EQ(j1708.length(), 5U);
    EXPECT_EQ(sendBytes(j1708), (Bytes{3, 172, 128, 240, 128}));

    J1939Message j1939;
    j1939.setGroupId(65314);
    j1939.setSourceAddress(0xF9);
    j1939.setDestinationAddress(0x21);
    j1939.setData({10, 1, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(j1939.groupId(), 65314U);
    EXPECT_EQ(sendBytes(j1939), (Bytes{0x22, 0xFF, 0, 0, 0xF9, 0x21, 10, 1, 0, 0, 0, 0, 0, 0}));
    j1939.setGroupId(131071); // higher bits dropped
    EXPECT_EQ(j1939.groupId(), 65535U);

    AldlMessage aldl;
    aldl.setData({'K', 'H', 'Q'});
    EXPECT_EQ(sendBytes(aldl), (Bytes{75, 72, 81}));
}

TEST(MessageTest, ReadsReceivedBuffers) {
    const Bytes j1939Buffer{0, 0, 1, 2, 0xF9, 0xFF, 1, 6, 33, 255};
    J1939Message j1939(j1939Buffer.data(), static_cast<std::uint32_t>(j1939Buffer.size()));
    EXPECT_EQ(j1939.timestamp(), 0x0102U);
    Bytes data{9};
    j1939.getData(data);
    EXPECT_TRUE(data.empty());
    // A data page bit set: the group is refused, the addresses still answer.
    EXPECT_THROW(j1939.groupId(), OperationFailure);
    EXPECT_EQ(j1939.sourceAddress(), 33);
    EXPECT_EQ(j1939.destinationAddress(), 255);

    const Bytes j1708Buffer{0xFF, 0, 0, 0, 128};
    J1708Message j1708(j1708Buffer.data(), 5);
    EXPECT_EQ(j1708.timestamp(), 0xFF000000U);
    EXPECT_EQ(j1708.getMID(), 128);
    EXPECT_EQ(j1708.priority(), 0);

    const Bytes canBuffer{0, 0, 0, 0, 1, 2, 3, 4, 5};
    CanMessage can(canBuffer.data(), 9);
    can.getData(data);
    EXPECT_EQ(can.headerLength(), 5U);
    EXPECT_TRUE(data.empty());

    try {
        J1939Message tooShort(j1939Buffer.data(), 9);
        FAIL();
    } catch (const InvalidParameter& error) {
        EXPECT_EQ(error.message(), "The given data is too small.");
        EXPECT_EQ(error.methodName(), "Message::Message");
        EXPECT_EQ(error.parameterName(), "p_data");
    }
}

TEST(MessageTest, SetDataKeepsTheHeader) {
    Bytes buffer{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    J1939Message message(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    message.setData({7, 8, 9});
    EXPECT_EQ(message.length(), 9U);
    EXPECT_EQ(sendBytes(message), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(MessageTest, AldlReplyIsCompleteOnlyWhenItEndsWithCarriageReturnLineFeed) {
    const Bytes first{0, 0, 0, 1, 'K', '-', 13};
    const Bytes second{0, 0, 0, 2, 10};
    AldlMessage reply(first.data(), static_cast<std::uint32_t>(first.size()));
    EXPECT_FALSE(reply.isValid());
    reply.append(second.data(), 4); // timestamp only: nothing added
    EXPECT_FALSE(reply.isValid());
    reply.append(second.data(), static_cast<std::uint32_t>(second.size()));
    EXPECT_TRUE(reply.isValid());
    EXPECT_EQ(sendBytes(reply), (Bytes{'K', '-', 13, 10}));

    AldlMessage lineFeedOnly(second.data(), static_cast<std::uint32_t>(second.size()));
    EXPECT_FALSE(lineFeedOnly.isValid());
}

class CreateMessageTest : public BusFixture {};

struct FactoryCase {
    const char* protocol;
    std::size_t bufferLength;
    const char* expected; // class name, or "null"
};

std::string kindOf(const Message* p_message) {
    if (p_message == nullptr) {
        return "null";
    }
    if (dynamic_cast<const J1939Message*>(p_message) != nullptr) {
        return "J1939Message";
    }
    if (dynamic_cast<const J1708Message*>(p_message) != nullptr) {
        return "J1708Message";
    }
    if (dynamic_cast<const AldlMessage*>(p_message) != nullptr) {
        return "AldlMessage";
    }
    if (dynamic_cast<const CanMessage*>(p_message) != nullptr) {
        return "CanMessage";
    }
    return "other";
}

TEST_F(CreateMessageTest, ChoosesTheClassByTheConnectionsProtocol) {
    const FactoryCase cases[] = {
        {"J1939", 10, "J1939Message"}, {"J1939", 9, "null"},           {"J1708", 5, "J1708Message"},
        {"J1708", 4, "null"},          {"J1708HS", 6, "J1708Message"}, {"ALDL", 4, "AldlMessage"},
        {"CAN", 9, "CanMessage"},      {"CAN1", 9, "CanMessage"},      {"CAN3", 8, "null"},
        {"j1939", 20, "null"},         {"IESCAN", 20, "null"},
    };
    const Bytes buffer{0, 0, 0, 1, 128, 240, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const FactoryCase& item : cases) {
        SCOPED_TRACE(std::string(item.protocol) + " " + std::to_string(item.bufferLength));
        ASSERT_EQ(bus().connect(1, item.protocol), 0);
        const auto message =
            createMessage(bus().protocol(), buffer.data(), static_cast<std::uint32_t>(item.bufferLength));
        EXPECT_EQ(kindOf(message.get()), item.expected);
        bus().disconnect();
    }
    auto j1708 = (bus().connect(1, "J1708"), createMessage(bus().protocol(), buffer.data(), 5));
    ASSERT_NE(j1708, nullptr);
    EXPECT_EQ(dynamic_cast<J1708Message&>(*j1708).getMID(), 128);
}

} // namespace
} // namespace selftest::testing
