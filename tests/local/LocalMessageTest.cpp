// The messages between the library and the cable server, against bytes written out by hand.
#include "adapter/local/LocalMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velkorrp::local::Kind;
using velkorrp::local::Message;
using Bytes = std::vector<std::uint8_t>;
namespace local = velkorrp::local;

namespace {

Bytes text(const std::string& p_text) {
    return Bytes(p_text.begin(), p_text.end());
}

Bytes join(std::initializer_list<Bytes> p_parts) {
    Bytes all;
    for (const Bytes& part : p_parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::optional<Message> decodeWhole(const Bytes& p_bytes) {
    local::Reader reader;
    if (!reader.feed(p_bytes)) {
        return std::nullopt;
    }
    std::optional<Message> message = reader.next();
    EXPECT_FALSE(reader.next().has_value()) << "one message only";
    return message;
}

struct Worked {
    const char* name;
    Message message;
    Bytes bytes;
};

// The examples of LocalMessage.h, and one of each remaining kind.
const std::vector<Worked> WORKED{
    {"hello", {Kind::Hello, 1, {0x534B4C56, 1}, {}},
     {0x0D, 0, 0, 0, 0x01, 1, 0, 0, 0, 0x56, 0x4C, 0x4B, 0x53, 1, 0, 0, 0}},
    {"connect", {Kind::Connect, 2, {1, -1, 8192, 0}, text("J1939")},
     join({{0x1A, 0, 0, 0, 0x02, 2, 0, 0, 0},
           {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x20, 0, 0, 0, 0, 0, 0},
           text("J1939")})},
    {"read", {Kind::Read, 7, {256, 1, 1}, {}},
     {0x11, 0, 0, 0, 0x05, 7, 0, 0, 0, 0x00, 0x01, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
    {"answer", {Kind::Answer, 7, {6, -1}, {0x00, 0x00, 0x01, 0xF4, 0xAA, 0xBB}},
     {0x13, 0, 0, 0, 0x80, 7, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xF4, 0xAA, 0xBB}},
    {"answer with a message behind it",
     {Kind::Answer, 7, {6, 1}, {0x00, 0x00, 0x01, 0xF4, 0xAA, 0xBB, 0x05, 0x00, 0x00, 0x00, 0x01, 0xF5, 0xCC}},
     {0x1A, 0, 0, 0, 0x80, 7, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x00, 0x01, 0xF4, 0xAA, 0xBB, 0x05, 0x00,
      0x00, 0x00, 0x01, 0xF5, 0xCC}},
    {"send", {Kind::Send, 0x01020304, {2, 0, 1, 1}, {0xAB, 0xCD}},
     {0x17, 0, 0, 0, 0x04, 4, 3, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xAB, 0xCD}},
    {"command with negative size", {Kind::Command, 3, {4, -5, 1}, {}},
     {0x11, 0, 0, 0, 0x06, 3, 0, 0, 0, 4, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}},
    {"disconnect", {Kind::Disconnect, 9, {}, {}}, {0x05, 0, 0, 0, 0x03, 9, 0, 0, 0}},
    {"status", {Kind::Status, 1, {1}, {}}, {0x09, 0, 0, 0, 0x07, 1, 0, 0, 0, 1, 0, 0, 0}},
    {"failure", {Kind::Failure, 1, {159}, {}}, {0x09, 0, 0, 0, 0x09, 1, 0, 0, 0, 0x9F, 0, 0, 0}},
};

TEST(LocalMessage, WorkedExamplesEncodeAndDecodeByteForByte) {
    for (const Worked& example : WORKED) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(local::encode(example.message), example.bytes);
        EXPECT_EQ(decodeWhole(example.bytes), example.message);
    }
}

TEST(LocalMessage, MalformedMessagesAreRefusedAndNeverWritten) {
    const Message send{Kind::Send, 1, {2, 0, 1, 1}, {0xAB, 0xCD}};
    struct Case {
        const char* name;
        Message message;
    };
    const std::vector<Case> cases{
        {"size outside 16 bits", {Kind::Read, 1, {40000, 1, 1}, {}}},
        {"a flag that is 2", {Kind::Read, 1, {10, 1, 2}, {}}},
        {"data shorter than its size", {Kind::Send, 1, {3, 0, 1, 1}, {0xAB, 0xCD}}},
        {"data without the flag", {Kind::Send, 1, {2, 0, 1, 0}, {0xAB, 0xCD}}},
        {"data on a read", {Kind::Read, 1, {10, 1, 1}, {0x01}}},
        {"one value missing", {Kind::Read, 1, {10, 1}, {}}},
        {"no protocol name", {Kind::Connect, 1, {1, 0, 0, 0}, {}}},
        {"a protocol name too long", {Kind::Connect, 1, {1, 0, 0, 0}, Bytes(local::MAX_PROTOCOL_NAME + 1, 'A')}},
        {"an answer's data too long", {Kind::Answer, 1, {0, 0}, Bytes(local::MAX_DATA + 1, 0)}},
    };
    ASSERT_FALSE(local::encode(send).empty()); // the fixture's good message
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_TRUE(local::encode(item.message).empty());
    }
    // The same faults written by a peer: the bytes as a hostile peer would send them.
    struct Raw {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Raw> raws{
        {"unknown kind", {0x05, 0, 0, 0, 0x42, 1, 0, 0, 0}},
        {"body shorter than its values", {0x09, 0, 0, 0, 0x05, 1, 0, 0, 0, 10, 0, 0, 0}},
        {"length below the header", {0x04, 0, 0, 0, 0x03, 1, 0, 0}},
        {"size outside 16 bits", {0x11, 0, 0, 0, 0x05, 1, 0, 0, 0, 0x40, 0x9C, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
        {"extra data on a disconnect", {0x06, 0, 0, 0, 0x03, 1, 0, 0, 0, 0xEE}},
    };
    for (const Raw& raw : raws) {
        SCOPED_TRACE(raw.name);
        local::Reader reader;
        EXPECT_FALSE(reader.feed(raw.bytes));
        EXPECT_TRUE(reader.malformed());
        EXPECT_FALSE(reader.next().has_value());
        EXPECT_FALSE(reader.feed(WORKED[6].bytes)) << "a malformed stream takes nothing more";
    }
}

TEST(LocalMessage, ReaderTakesMessagesByteByByteAndRefusesAnOversizedLengthAtOnce) {
    // Two messages arriving one byte at a time: each comes whole once its last byte is there.
    const Bytes stream = join({WORKED[0].bytes, WORKED[4].bytes});
    local::Reader reader;
    std::vector<Message> got;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        ASSERT_TRUE(reader.feed(Bytes{stream[i]}));
        while (std::optional<Message> message = reader.next()) {
            got.push_back(*message);
            EXPECT_TRUE(i + 1 == WORKED[0].bytes.size() || i + 1 == stream.size()) << "complete at byte " << i;
        }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], WORKED[0].message);
    EXPECT_EQ(got[1], WORKED[4].message);

    // A length field promising more than a message may hold is refused from its four bytes alone.
    for (const std::uint32_t length : {std::uint32_t{local::MAX_BODY_LENGTH + 1}, std::uint32_t{0xFFFFFFFF}}) {
        local::Reader oversized;
        EXPECT_FALSE(oversized.feed(Bytes{static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                          static_cast<std::uint8_t>(length >> 16),
                                          static_cast<std::uint8_t>(length >> 24)}));
    }
    // The largest body is taken.
    Message largest{Kind::Answer, 1, {0, 0}, Bytes(local::MAX_DATA, 0x55)};
    EXPECT_EQ(decodeWhole(local::encode(largest)), largest);
}

TEST(LocalMessage, MessagesBehindAReadRoundTripAndRefuseWhatDoesNotAddUp) {
    const Bytes first{0x00, 0x00, 0x01, 0xF4, 0xAA, 0xBB};
    const std::vector<Bytes> behind{{0x00, 0x00, 0x01, 0xF5, 0xCC}, Bytes(local::MAX_READ_AHEAD_MESSAGE, 0x11)};
    const Bytes data = local::encodeReadAhead(first, behind);
    EXPECT_EQ(local::decodeReadAhead(data, first.size(), 2), behind);
    EXPECT_EQ(local::decodeReadAhead(first, first.size(), -1), std::vector<Bytes>{}) << "an answer of before";
    struct Case {
        const char* name;
        Bytes data;
        std::int32_t count;
    };
    const std::vector<Case> cases{
        {"a count beyond the messages", join({first, {0x01, 0x00, 0xCC}}), 2},
        {"bytes beyond the count", join({first, {0x01, 0x00, 0xCC}}), 0},
        {"a length beyond the data", join({first, {0x03, 0x00, 0xCC}}), 1},
        {"an empty message", join({first, {0x00, 0x00}}), 1},
        {"a length field cut short", join({first, {0x01}}), 1},
        {"a message beyond the bound", join({first, {0x69, 0x10}, Bytes(local::MAX_READ_AHEAD_MESSAGE + 1, 0)}), 1},
        {"a count below none", first, -2},
        {"a count beyond the bound", first, local::MAX_READ_AHEAD + 1},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_FALSE(local::decodeReadAhead(item.data, first.size(), item.count).has_value());
    }
    EXPECT_FALSE(local::decodeReadAhead(first, first.size() + 1, 0).has_value()) << "a first beyond the data";
}

TEST(LocalMessage, StatusDataRoundTripsAndRefusesBadFlagsAndLengths) {
    local::Status status;
    status.located = true;
    status.clients = 3;
    status.buses[0] = {true, true, 2};
    status.buses[3] = {true, false, -1};
    status.buses[4] = {false, true, 1};
    const Bytes bytes = local::encodeStatus(status);
    EXPECT_EQ(bytes, (Bytes{1, 0, 3, 0, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0, 1, 1, 0}));
    EXPECT_EQ(local::decodeStatus(bytes), status);
    Bytes badFlag = bytes;
    badFlag[5] = 2;
    EXPECT_FALSE(local::decodeStatus(badFlag).has_value());
    EXPECT_FALSE(local::decodeStatus(Bytes(bytes.begin(), bytes.end() - 1)).has_value());
}

} // namespace
