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
    EXPECT_EQ(rphost::familyOf("ISO15765"), Family::Iso15765);
    EXPECT_EQ(rphost::familyOf("ISO15765:Baud=Auto"), Family::Iso15765);
    EXPECT_EQ(rphost::familyOf("ISO157650"), Family::Plain);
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

namespace {

// The J1939 message form velkor-dump -m prints, with the worked examples of Formats.h.
TEST(J1939MessageText, WorkedExamplesBothWays) {
    struct Case {
        const char* text;
        rphost::J1939Message message;
    };
    const Case cases[] = {
        {"0FECA 6 00 FF #04FF6E00000364000101",
         {0xFECA, 6, 0x00, 0xFF, {0x04, 0xFF, 0x6E, 0x00, 0x00, 0x03, 0x64, 0x00, 0x01, 0x01}}},
        {"0EA00 6 F9 00 #00EE00", {0xEA00, 6, 0xF9, 0x00, {0x00, 0xEE, 0x00}}},
        {"0F004 3 00 FF #F8FEFEFEFE00FFFE", {0xF004, 3, 0x00, 0xFF, {0xF8, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xFE}}},
        {"3FFFF 7 FE FF #", {0x3FFFF, 7, 0xFE, 0xFF, {}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rphost::formatJ1939Message(c.message), c.text);
        EXPECT_EQ(rphost::parseJ1939Message(c.text), c.message) << c.text;
    }
    rphost::J1939Message longest{0xFEEC, 6, 0x00, 0xF9, Bytes(1785, 0x2A)};
    EXPECT_EQ(rphost::parseJ1939Message(rphost::formatJ1939Message(longest)), longest);
    longest.data.push_back(0x2A);
    EXPECT_FALSE(rphost::parseJ1939Message(rphost::formatJ1939Message(longest))) << "1786 bytes";
    for (const char* bad : {"0FECA 6 00 FF 04FF", "FECA 6 00 FF #04", "40000 6 00 FF #", "0FECA 8 00 FF #",
                            "0FECA 6 0 FF #", "0FECA  6 00 FF #", "0FECA 6 00 FF #0", "0FECA 6 00 FF #04.FF",
                            "0FECA 6 00 FF", "0FECA 6 00 FF # 04"}) {
        EXPECT_FALSE(rphost::parseJ1939Message(bad)) << bad;
    }
}

TEST(J1939MessageText, FromTheRp1210ReadLayout) {
    // PGN 0xFEEC least significant first, priority 6, from 00 to F9, then the 18 bytes of a VIN.
    Bytes body{0xEC, 0xFE, 0x00, 0x06, 0x00, 0xF9};
    const std::string vin = "1VK7A4B05NS123456*";
    body.insert(body.end(), vin.begin(), vin.end());
    const auto message = rphost::toJ1939Message(body);
    ASSERT_TRUE(message);
    EXPECT_EQ(rphost::formatJ1939Message(*message), "0FEEC 6 00 F9 #31564B3741344230354E533132333435362A");
}

TEST(FrameText, J1939TakesUpTo1785BytesWhereAFrameTakesEight) {
    const std::string nine = "18EF00F9#010203040506070809";
    EXPECT_FALSE(rphost::parseFrame(nine));
    EXPECT_EQ(rphost::parseLongJ1939Frame(nine), (CanFrame{0x18EF00F9, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}}));
    EXPECT_EQ(rphost::parseLongJ1939Frame("18FEF100#01"), (CanFrame{0x18FEF100, true, {1}}));
    std::string longest = "18EF00F9#";
    for (int i = 0; i < 1785; ++i) {
        longest += "A5";
    }
    ASSERT_TRUE(rphost::parseLongJ1939Frame(longest));
    EXPECT_EQ(rphost::parseLongJ1939Frame(longest)->data.size(), 1785u);
    EXPECT_FALSE(rphost::parseLongJ1939Frame(longest + "A5")) << "1786 bytes";
    EXPECT_FALSE(rphost::parseLongJ1939Frame("123#010203040506070809")) << "J1939 needs 29 bits";
    EXPECT_EQ(rphost::toMessage(Family::J1939, *rphost::parseLongJ1939Frame(nine)),
              (Bytes{0x00, 0xEF, 0x00, 0x06, 0xF9, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// An echo prints as velkor-dump prints the message read from the bus: the worked examples of Formats.h.
TEST(EchoText, AsTheBusCarriesTheMessage) {
    const Bytes header{0x00, 0xEF, 0x00, 0x06, 0xF9, 0x00};
    Bytes shortFrame = header;
    shortFrame.insert(shortFrame.end(), {1, 2, 3});
    EXPECT_EQ(rphost::formatEcho(Family::J1939, shortFrame), "18EF00F9#010203FFFFFFFFFF");
    Bytes transport = header;
    transport.insert(transport.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(rphost::formatEcho(Family::J1939, transport), "0EF00 6 F9 00 #0102030405060708090A");
    // The same two as velkor-dump prints them read, in each of its forms.
    EXPECT_EQ(rphost::formatReceived(Family::J1939, transport, rphost::J1939Lines::WholeMessages),
              "0EF00 6 F9 00 #0102030405060708090A");
    EXPECT_EQ(rphost::formatReceived(Family::J1939, shortFrame, rphost::J1939Lines::Frames), "18EF00F9#010203");
    // CAN keeps the length; J1708 is its bytes.
    EXPECT_EQ(rphost::formatEcho(Family::Can, Bytes{0x01, 0x18, 0xFE, 0xF1, 0x00, 0xAA}), "18FEF100#AA");
    EXPECT_EQ(rphost::formatEcho(Family::J1708, Bytes{0x80, 0x54, 0x10}), "80 54 10");
}

TEST(FrameText, DataCountWhateverTheLength) {
    EXPECT_EQ(rphost::frameDataCount("18EF00F9#" + std::string(2 * 1786, '0')), 1786u);
    EXPECT_EQ(rphost::frameDataCount("123#11.22"), 2u);
    EXPECT_FALSE(rphost::frameDataCount("18EF00F9#0")) << "an odd digit";
    EXPECT_FALSE(rphost::frameDataCount("18EF00F#01")) << "seven digits of identifier";
}

// The ISO15765 message form both ways, the send layout it becomes, and the lines of the other
// indications.
TEST(Iso15765Text, MessagesBothWaysAndTheOtherIndicationsAsLines) {
    using rphost::Iso15765Indication;
    using rphost::Iso15765Message;
    const std::pair<const char*, Bytes> messages[] = {
        {"18DA00F1#22F190", {0x01, 0x18, 0xDA, 0x00, 0xF1, 0x00, 0x22, 0xF1, 0x90}},
        {"18DA00F1/55#3E00", {0x03, 0x18, 0xDA, 0x00, 0xF1, 0x55, 0x3E, 0x00}},
        {"00000001#01", {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}},
    };
    for (const auto& [text, layout] : messages) {
        SCOPED_TRACE(text);
        const std::optional<Iso15765Message> message = rphost::parseIso15765(text);
        ASSERT_TRUE(message);
        EXPECT_EQ(rphost::iso15765SendMessage(*message), layout);
        EXPECT_EQ(rphost::formatIso15765(*message), text);
    }
    EXPECT_EQ(rphost::parseIso15765("18DA00F1#22.F1.90"), rphost::parseIso15765("18DA00F1#22F190"));
    const std::string longest = "18DA00F1#" + std::string(2 * 4095, 'A');
    ASSERT_TRUE(rphost::parseIso15765(longest));
    EXPECT_EQ(rphost::parseIso15765(longest)->data.size(), 4095u);
    for (const std::string& bad : std::vector<std::string>{"7E0#22F190", "18DA00F1#", "18DA00F1#2", "20000000#01", "18DA00F1/5#01",
                                  "18DA00F1/555#01", "18DA00F122F190", longest + "AA"}) {
        EXPECT_FALSE(rphost::parseIso15765(bad)) << bad;
    }

    const std::pair<Iso15765Message, const char*> lines[] = {
        {{Iso15765Indication::Confirmation, 1, 0x18DA00F1, 0, {0x00}}, "18DA00F1 sent N_OK"},
        {{Iso15765Indication::Confirmation, 1, 0x18DA05F1, 0, {0x02}}, "18DA05F1 not sent N_TIMEOUT_Bs"},
        {{Iso15765Indication::Confirmation, 3, 0x18DA05F1, 0x55, {0x09}}, "18DA05F1/55 not sent N_ERROR"},
        {{Iso15765Indication::FirstFrame, 1, 0x18DAF100, 0, {0x01, 0x2C}}, "18DAF100 first frame, 300 bytes coming"},
        {{Iso15765Indication::ReceiveError, 1, 0x18DAF100, 0, {0x03}}, "18DAF100 receive failed N_TIMEOUT_Cr"},
        {{Iso15765Indication::ReceiveError, 1, 0x18DAF100, 0, {0x0C}}, "18DAF100 receive failed N_Result 0x0C"},
    };
    for (const auto& [message, line] : lines) {
        EXPECT_EQ(rphost::formatIso15765(message), line);
    }
    // As velkor-dump prints a read body; one that is no ISO15765 message as its bytes.
    EXPECT_EQ(rphost::formatReceived(Family::Iso15765, Bytes{3, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x04},
                                     rphost::J1939Lines::Frames),
              "18DAF100 receive failed N_WRONG_SN");
    EXPECT_EQ(rphost::formatReceived(Family::Iso15765, Bytes{7, 1, 0x18}, rphost::J1939Lines::Frames), "07 01 18");
}

} // namespace
