// The tools' message formats: can-utils' texts and the RP1210 layouts per protocol.
#include "Formats.h"
#include "Stamps.h"

#include <gtest/gtest.h>

namespace {

using rphost::Bytes;
using rphost::CanFrame;
using rphost::Family;

TEST(FrameText, ParsesWhatCansendTakesAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<CanFrame> frame;
    };
    const Case cases[] = {
        {"18FEF100#0102030405060708", CanFrame{0x18FEF100, true, {1, 2, 3, 4, 5, 6, 7, 8}}},
        {"18fef100#0a", CanFrame{0x18FEF100, true, {0x0A}}},
        {"123#11.22.33", CanFrame{0x123, false, {0x11, 0x22, 0x33}}},
        {"00000021#", CanFrame{0x21, true, {}}},
        {"1FFFFFFF#FF", CanFrame{0x1FFFFFFF, true, {0xFF}}},
        {"20000000#00", std::nullopt},                 // more than 29 bits
        {"800#00", std::nullopt},                      // more than 11 bits
        {"18FEF10#00", std::nullopt},                  // neither 3 nor 8 digits
        {"18FEF100#010", std::nullopt},                // odd digit
        {"18FEF100#010203040506070809", std::nullopt}, // 9 bytes
        {"18FEF100#01..02", std::nullopt},
        {"18FEF100#.01", std::nullopt},
        {"18FEF100#01.", std::nullopt},
        {"18FEF100 01", std::nullopt},
        {"18FEG100#01", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rphost::parseFrame(c.text), c.frame) << c.text;
    }
}

TEST(FrameText, FormatsAsCandumpWritesAndReadsBack) {
    for (const char* text :
         {"18FEF100#0102030405060708", "123#1122", "00000021#", "0CF00400#F8FEFEFEFE00FFFE"}) {
        const std::optional<CanFrame> frame = rphost::parseFrame(text);
        ASSERT_TRUE(frame) << text;
        EXPECT_EQ(rphost::formatFrame(*frame), text);
    }
    EXPECT_EQ(rphost::formatTime(1516807505232447), "(1516807505.232447)");
    EXPECT_EQ(rphost::formatTime(1000000), "(1.000000)");
    EXPECT_EQ(rphost::formatBytes(Bytes{0x80, 0x54, 0x0A}), "80 54 0A");
}

TEST(ByteText, HexadecimalPairsWithBlanksOrDots) {
    EXPECT_EQ(rphost::parseBytes("80 54 10"), (Bytes{0x80, 0x54, 0x10}));
    EXPECT_EQ(rphost::parseBytes("805410"), (Bytes{0x80, 0x54, 0x10}));
    EXPECT_EQ(rphost::parseBytes("80.54"), (Bytes{0x80, 0x54}));
    for (const char* bad : {"", "8", "80 5", "80  54", " 80", "80 ", "xx", "80#54"}) {
        EXPECT_FALSE(rphost::parseBytes(bad).has_value()) << "'" << bad << "'";
    }
}

TEST(ProtocolFamily, ByTheNamesLibrariesUse) {
    EXPECT_EQ(rphost::familyOf("J1939"), Family::J1939);
    EXPECT_EQ(rphost::familyOf("CAN"), Family::Can);
    EXPECT_EQ(rphost::familyOf("CAN3"), Family::Can);
    EXPECT_EQ(rphost::familyOf("J1708"), Family::J1708);
    EXPECT_EQ(rphost::familyOf("ATAHS"), Family::J1708);
    EXPECT_EQ(rphost::familyOf("ALDL"), Family::Plain);
    EXPECT_EQ(rphost::familyOf("j1939"), Family::Plain); // protocol names compare exactly
}

// A frame, the RP1210 message that carries it, and the same frame read back from that layout.
TEST(Rp1210Layout, FramesAndMessagesBothWays) {
    struct Case {
        Family family;
        const char* frame;
        Bytes message;
    };
    const Case cases[] = {
        // PDU2: the group extension is the PGN's low byte; the destination is global.
        {Family::J1939,
         "0CF00400#F8FEFEFEFE00FFFE",
         {0x04, 0xF0, 0x00, 0x03, 0x00, 0xFF, 0xF8, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xFE}},
        {Family::J1939, "18FEF100#010203", {0xF1, 0xFE, 0x00, 0x06, 0x00, 0xFF, 1, 2, 3}},
        // PDU1: the specific byte is the destination, the PGN ends in 00.
        {Family::J1939, "18EA2100#00EE00", {0x00, 0xEA, 0x00, 0x06, 0x00, 0x21, 0x00, 0xEE, 0x00}},
        // Data pages.
        {Family::J1939, "1BFEF1FE#", {0xF1, 0xFE, 0x03, 0x06, 0xFE, 0xFF}},
        {Family::Can, "18FEF100#AA", {0x01, 0x18, 0xFE, 0xF1, 0x00, 0xAA}},
        {Family::Can, "123#11", {0x00, 0x01, 0x23, 0x11}},
        {Family::Can, "1FFFFFFF#", {0x01, 0x1F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        const CanFrame frame = *rphost::parseFrame(c.frame);
        EXPECT_EQ(rphost::toMessage(c.family, frame), c.message) << c.frame;
        EXPECT_EQ(rphost::toFrame(c.family, c.message), frame) << c.frame;
    }
}

TEST(Rp1210Layout, WhatALayoutCannotCarry) {
    EXPECT_FALSE(rphost::toMessage(Family::J1939, *rphost::parseFrame("123#11")).has_value());
    EXPECT_FALSE(rphost::toMessage(Family::J1708, *rphost::parseFrame("123#11")).has_value());
    EXPECT_FALSE(rphost::toFrame(Family::J1939, Bytes{0xF1, 0xFE, 0x00, 0x06, 0x00}).has_value());
    EXPECT_FALSE(rphost::toFrame(Family::Can, Bytes{0x01, 0x18, 0xFE, 0xF1}).has_value());
    EXPECT_FALSE(rphost::toFrame(Family::Can, Bytes{}).has_value());
    EXPECT_FALSE(rphost::toFrame(Family::J1939, Bytes(6 + 9, 0)).has_value()); // 9 data bytes
    // The priority byte's higher bits (RP1210's "how to send") are no part of the identifier.
    EXPECT_EQ(rphost::toFrame(Family::J1939, Bytes{0xF1, 0xFE, 0x00, 0x86, 0x00, 0xFF})->id, 0x18FEF100U);
    // What the tools print for a message that is no frame: its bytes.
    EXPECT_EQ(rphost::formatMessage(Family::Can, Bytes{0x01, 0x18}), "01 18");
    EXPECT_EQ(rphost::formatMessage(Family::J1708, Bytes{0x80, 0x54}), "80 54");
    EXPECT_EQ(rphost::j1708Message(8, Bytes{0x80, 0x54}), (Bytes{8, 0x80, 0x54}));
}

TEST(StampClock, KeepsTheLibrarysSpacingFromTheFirstStampAcrossTheWrap) {
    rphost::StampClock clock(1000); // milliseconds
    const std::int64_t firstRead = 1'700'000'000'000'000;
    EXPECT_EQ(clock.wallTime(0xFFFFFF00, firstRead), firstRead);
    // Read late: the time still follows the stamp, not the read.
    EXPECT_EQ(clock.wallTime(0xFFFFFF10, firstRead + 5'000'000), firstRead + 16'000);
    // The counter wraps at 2^32: 0x20 comes 0x120 units after 0xFFFFFF00.
    EXPECT_EQ(clock.wallTime(0x20, firstRead + 5'000'000), firstRead + 0x120 * 1000);
    // A message stamped a little earlier than the previous one is no wrap.
    EXPECT_EQ(clock.wallTime(0x1F, firstRead + 5'000'000), firstRead + 0x11F * 1000);
    EXPECT_EQ(rphost::stampOf(Bytes{0x01, 0x02, 0x03, 0x04, 0xFF}), 0x01020304U);
}

} // namespace
