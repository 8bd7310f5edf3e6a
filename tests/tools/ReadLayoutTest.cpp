// What RP1210_ReadMessage gives, taken apart as the tools, the tests and the benchmarks read it.
#include "ReadLayout.h"

#include <gtest/gtest.h>

namespace {

using rphost::Bytes;
using rphost::Echo;

TEST(ReadLayout, StampEchoByteAndBody) {
    struct Case {
        const char* what;
        Bytes message;
        Echo echo;
        std::uint32_t stamp;
        bool sentByThisClient;
        Bytes body;
    };
    const Case cases[] = {
        {"echo off: the body follows the stamp", {0x01, 0x02, 0x03, 0x04, 0x96, 0xA5}, Echo::Off, 0x01020304, false,
         {0x96, 0xA5}},
        {"echo off: a first body byte of 1 is no echo byte", {0, 0, 0, 9, 0x01, 0x18}, Echo::Off, 9, false, {0x01, 0x18}},
        {"echo on, sent by this client", {0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x96}, Echo::On, 0xFFFFFFFE, true, {0x96}},
        {"echo on, received from the bus", {0, 0, 1, 0, 0x00, 0x96, 0xA5}, Echo::On, 0x100, false, {0x96, 0xA5}},
        {"echo on: an empty body", {0, 0, 0, 1, 0x01}, Echo::On, 1, true, {}},
        {"echo off: an empty body", {0, 0, 0, 1}, Echo::Off, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto message = rphost::splitRead(c.message, c.echo);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->stamp, c.stamp);
        EXPECT_EQ(message->sentByThisClient, c.sentByThisClient);
        EXPECT_EQ(Bytes(message->body.begin(), message->body.end()), c.body);
        EXPECT_EQ(rphost::bodyOf(c.message, c.echo), c.body);
    }
    // Shorter than the stamp (and the echo byte): nothing to take apart.
    EXPECT_FALSE(rphost::splitRead(Bytes{0, 0, 0}));
    EXPECT_FALSE(rphost::splitRead(Bytes{0, 0, 0, 1}, Echo::On));
    EXPECT_EQ(rphost::bodyOf(Bytes{0, 0, 0, 1}, Echo::On), Bytes{});
}

TEST(ReadLayout, J1939FieldsOfAWholeReadMessage) {
    // Stamp 5, echo byte 0, PGN 0x1FEF1 (the third byte's upper bits are no part of it), how/priority
    // 0x86 (priority 6), from 00 to FF, data.
    const Bytes message{0, 0, 0, 5, 0x00, 0xF1, 0xFE, 0xFD, 0x86, 0x00, 0xFF, 1, 2, 3};
    const auto j1939 = rphost::readJ1939(message, Echo::On);
    ASSERT_TRUE(j1939.has_value());
    EXPECT_EQ(*j1939, (rphost::J1939Message{0x1FEF1, 6, 0x00, 0xFF, {1, 2, 3}}));
    // The same without the echo byte: read with echo on, its PGN would be off by a byte.
    const Bytes plain{0, 0, 0, 5, 0xEC, 0xFE, 0x00, 0x06, 0x00, 0xF9};
    EXPECT_EQ(rphost::readJ1939(plain), (rphost::J1939Message{0xFEEC, 6, 0x00, 0xF9, {}}));
    EXPECT_EQ(rphost::readJ1939(plain, Echo::On), std::nullopt) << "a header short by the echo byte";

    // Up to 1785 data bytes; a header cut short or more data is no J1939 message.
    Bytes longest{0, 0, 0, 0, 0xEC, 0xFE, 0x00, 0x06, 0x00, 0xF9};
    longest.resize(longest.size() + rphost::MAX_J1939_DATA, 0x2A);
    ASSERT_TRUE(rphost::readJ1939(longest).has_value());
    EXPECT_EQ(rphost::readJ1939(longest)->data.size(), rphost::MAX_J1939_DATA);
    longest.push_back(0x2A);
    EXPECT_FALSE(rphost::readJ1939(longest));
    EXPECT_FALSE(rphost::readJ1939(Bytes{0, 0, 0, 0, 0xEC, 0xFE, 0x00, 0x06, 0x00}));
    EXPECT_FALSE(rphost::readJ1939(Bytes{0, 0, 0}));
}

// The four indications of an ISO15765 client, each with the data its indication gives; anything else
// is no ISO15765 message.
TEST(ReadLayout, Iso15765IndicationsAndTheirData) {
    using rphost::Iso15765Indication;
    using rphost::Iso15765Message;
    struct Case {
        const char* what;
        Bytes body;
        std::optional<Iso15765Message> read;
    };
    const Case cases[] = {
        {"a whole message", {0, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x62, 0xF1, 0x90},
         Iso15765Message{Iso15765Indication::Message, 1, 0x18DAF100, 0, {0x62, 0xF1, 0x90}}},
        {"extended addressing keeps its address byte", {0, 3, 0x18, 0xDA, 0xF1, 0x00, 0x55, 0x7E},
         Iso15765Message{Iso15765Indication::Message, 3, 0x18DAF100, 0x55, {0x7E}}},
        {"a confirmation", {1, 1, 0x18, 0xDA, 0x00, 0xF1, 0x00, 0x02},
         Iso15765Message{Iso15765Indication::Confirmation, 1, 0x18DA00F1, 0, {0x02}}},
        {"a first frame answered", {2, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x0F, 0xFF},
         Iso15765Message{Iso15765Indication::FirstFrame, 1, 0x18DAF100, 0, {0x0F, 0xFF}}},
        {"a failed reception", {3, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x04},
         Iso15765Message{Iso15765Indication::ReceiveError, 1, 0x18DAF100, 0, {0x04}}},
        {"a header cut short", {0, 1, 0x18, 0xDA, 0xF1, 0x00}, std::nullopt},
        {"a message without data", {0, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00}, std::nullopt},
        {"an indication of none of the four", {4, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x01}, std::nullopt},
        {"a confirmation of two bytes", {1, 1, 0x18, 0xDA, 0x00, 0xF1, 0x00, 0x00, 0x00}, std::nullopt},
        {"a first frame's size of one byte", {2, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x14}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rphost::toIso15765Message(c.body), c.read);
    }
    Bytes longest{0, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00};
    longest.resize(longest.size() + rphost::MAX_ISO15765_DATA, 0x2A);
    ASSERT_TRUE(rphost::toIso15765Message(longest));
    EXPECT_EQ(rphost::toIso15765Message(longest)->data.size(), 4095u);
    longest.push_back(0x2A);
    EXPECT_FALSE(rphost::toIso15765Message(longest));
}

} // namespace
