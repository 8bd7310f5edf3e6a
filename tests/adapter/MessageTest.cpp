#include "adapter/pipeline/Message.h"
#include "adapter/pipeline/TimeBase.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <vector>

using velkorrp::Message;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::uint32_t stampOf(const Message& p_message) {
    const Bytes& d = p_message.data();
    return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) | d[3];
}

TEST(Message, ConstructionCopiesTheGivenBytes) {
    const std::uint8_t raw[] = {1, 2, 3};
    EXPECT_EQ(Message(1, raw, 3).data(), (Bytes{1, 2, 3}));
    EXPECT_TRUE(Message(1, raw, 0).data().empty());
    EXPECT_TRUE(Message(1, raw, -4).data().empty());
    EXPECT_TRUE(Message(1, nullptr, 3).data().empty());
    const Message fromVector(7, Bytes{9, 8});
    EXPECT_EQ(fromVector.type(), 7);
    EXPECT_EQ(fromVector.size(), 2);
    EXPECT_FALSE(fromVector.hasTimestamp());
    EXPECT_FALSE(fromVector.hasEchoByte());
}

TEST(Message, StampIsBigEndianMillisecondsSinceTheTimeBaseAndIsOverwrittenInPlace) {
    // A time base just behind "now" makes the stamp small but wraps correctly when now < base.
    velkorrp::g_timeBase = platform::tickCount() - 0x01020304u;
    Message message(1, Bytes{0x11, 0x22});
    message.stampTime();
    ASSERT_EQ(message.size(), 6);
    EXPECT_TRUE(message.hasTimestamp());
    const std::uint32_t first = stampOf(message);
    EXPECT_GE(first, 0x01020304u);
    EXPECT_LT(first, 0x01020304u + 60000u);
    EXPECT_EQ(message.data()[4], 0x11);
    EXPECT_EQ(message.data()[5], 0x22);

    velkorrp::g_timeBase = platform::tickCount() + 10; // "now" before the base: the stamp wraps
    message.stampTime();
    ASSERT_EQ(message.size(), 6);
    EXPECT_GE(stampOf(message), 0xFFFF0000u);
    EXPECT_EQ(message.data()[4], 0x11);
    velkorrp::g_timeBase = 0;
}

TEST(Message, EchoByteFollowsTheStampAndIsOverwrittenInPlace) {
    Message stamped(1, Bytes{0x11, 0x22});
    stamped.stampTime();
    stamped.setEchoByte(1);
    ASSERT_EQ(stamped.size(), 7);
    EXPECT_EQ(Bytes(stamped.data().begin() + 4, stamped.data().end()), (Bytes{0x01, 0x11, 0x22}));
    stamped.setEchoByte(0);
    ASSERT_EQ(stamped.size(), 7);
    EXPECT_EQ(Bytes(stamped.data().begin() + 4, stamped.data().end()), (Bytes{0x00, 0x11, 0x22}));

    Message unstamped(1, Bytes{0x11, 0x22});
    unstamped.setEchoByte(5);
    EXPECT_EQ(unstamped.data(), (Bytes{0x05, 0x11, 0x22}));
    EXPECT_TRUE(unstamped.hasEchoByte());
}

TEST(Message, CopyToCopiesExactlyItsBytes) {
    const Message message(1, Bytes{1, 2, 3});
    std::uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(message.copyTo(buffer), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 9}));
}

TEST(Message, IsAllZero) {
    EXPECT_TRUE(Message(1).isAllZero());
    EXPECT_TRUE(Message(1, Bytes{0, 0}).isAllZero());
    EXPECT_FALSE(Message(1, Bytes{0, 1}).isAllZero());
}

TEST(Message, MatchesMaskedComparesOnlyWhereTheMaskIsOne) {
    struct Case {
        Bytes data, pattern, mask;
        bool matches;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 2}, {1, 1}, false},         // pattern shorter than the data
        {{1, 2, 3}, {4, 5, 6}, {0, 0, 0}, true},    // nothing compared
        {{1, 2, 3}, {9, 9, 3}, {0, 0, 1}, true},    // only index 2 compared
        {{1, 2, 3}, {1, 2, 4}, {0, 0, 1}, false},   // index 2 differs
        {{1, 2, 3}, {1, 9, 3}, {1, 2, 1}, true},    // mask value 2 means "ignore"
        {{1, 2, 3}, {1, 2, 3}, {1, 1, 1, 1}, true}, // longer mask
        {{1, 2, 3}, {1, 2, 3}, {1, 1}, false},      // mask shorter than the pattern
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Message(1, c.data).matchesMasked(c.pattern, c.mask), c.matches)
            << "pattern size " << c.pattern.size() << " mask size " << c.mask.size();
    }
}

} // namespace
