// The pcapng blocks and packets, byte for byte as the worked examples of Pcapng.h show them.
#include "Pcapng.h"

#include <gtest/gtest.h>

namespace {

using rphost::Bytes;
using rphost::Family;
namespace pcapng = rphost::pcapng;

Bytes hex(const char* p_text) {
    return *rphost::parseBytes(p_text);
}

TEST(Pcapng, BlocksAreLaidOutAsTheWorkedExamples) {
    EXPECT_EQ(pcapng::sectionHeader(),
              hex("0A 0D 0D 0A 1C 00 00 00 4D 3C 2B 1A 01 00 00 00 FF FF FF FF FF FF FF FF 1C 00 00 00"));
    EXPECT_EQ(pcapng::interfaceDescription(pcapng::LinkType::SocketCan, "velkor-1-j1939"),
              hex("01 00 00 00 2C 00 00 00 E3 00 00 00 00 00 00 00"
                  "02 00 0E 00 76 65 6C 6B 6F 72 2D 31 2D 6A 31 39 33 39 00 00"
                  "00 00 00 00 2C 00 00 00"));
    // A name whose length is a multiple of four takes no padding.
    EXPECT_EQ(pcapng::interfaceDescription(pcapng::LinkType::User0, "ata1"),
              hex("01 00 00 00 20 00 00 00 93 00 00 00 00 00 00 00"
                  "02 00 04 00 61 74 61 31 00 00 00 00 20 00 00 00"));
    const Bytes data = hex("80 54 10");
    EXPECT_EQ(pcapng::enhancedPacket(0, 1516807505232447, data),
              hex("06 00 00 00 24 00 00 00 00 00 00 00 87 63 05 00 3F C2 8A 44 03 00 00 00 03 00 00 00"
                  "80 54 10 00 24 00 00 00"));
    const Bytes eight = hex("01 02 03 04 05 06 07 08");
    const Bytes block = pcapng::enhancedPacket(2, 1, eight);
    ASSERT_EQ(block.size(), 40u);
    EXPECT_EQ(Bytes(block.begin() + 8, block.begin() + 12), hex("02 00 00 00"));
    EXPECT_EQ(Bytes(block.begin() + 28, block.begin() + 36), eight);
    EXPECT_EQ(Bytes(block.end() - 4, block.end()), hex("28 00 00 00"));
}

TEST(Pcapng, ReadMessagesBecomePacketsOfTheirLinkType) {
    struct Case {
        const char* name;
        Family family;
        const char* body; // as read, behind the time stamp
        std::optional<const char*> packet;
    };
    const Case cases[] = {
        {"J1939 PDU2", Family::J1939, "04 F0 00 03 00 FF F8 FE FE FE FE 00 FF FE",
         "8C F0 04 00 08 00 00 00 F8 FE FE FE FE 00 FF FE"},
        {"J1939 PDU1 with its destination", Family::J1939, "00 EA 00 06 21 00 00 EE 00",
         "98 EA 00 21 03 00 00 00 00 EE 00"},
        {"CAN, 29 bits", Family::Can, "01 18 FE F1 00 AA", "98 FE F1 00 01 00 00 00 AA"},
        {"CAN, 11 bits", Family::Can, "00 01 23 11 22", "00 00 01 23 02 00 00 00 11 22"},
        {"CAN without data", Family::Can, "00 07 FF", "00 00 07 FF 00 00 00 00"},
        {"J1708 gets its checksum back", Family::J1708, "80 54 10", "80 54 10 1C"},
        {"J1708, MID alone", Family::J1708, "FF", "FF 01"},
        {"J1939 too short", Family::J1939, "04 F0 00 03 00", std::nullopt},
        {"a whole J1939 transport message", Family::J1939, "00 EF 00 06 21 00 01 02 03 04 05 06 07 08 09",
         std::nullopt},
        {"CAN too short", Family::Can, "01 18 FE", std::nullopt},
        {"ALDL has no link type", Family::Plain, "F0 56 F4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> packet = pcapng::packetOf(c.family, hex(c.body));
        if (c.packet) {
            ASSERT_TRUE(packet);
            EXPECT_EQ(*packet, hex(*c.packet));
        } else {
            EXPECT_FALSE(packet);
        }
    }
    EXPECT_FALSE(pcapng::packetOf(Family::J1708, {}));
    EXPECT_EQ(pcapng::linkTypeOf(Family::J1939), pcapng::LinkType::SocketCan);
    EXPECT_EQ(pcapng::linkTypeOf(Family::J1708), pcapng::LinkType::User0);
    EXPECT_FALSE(pcapng::linkTypeOf(Family::Plain));
}

// A whole ISO15765 message becomes the CAN frames its sender wrote, as the worked examples show.
TEST(Pcapng, Iso15765MessagesBecomeTheirIsoTpFrames) {
    using rphost::Iso15765Indication;
    using rphost::Iso15765Message;
    const auto message = [](std::uint8_t p_type, std::uint8_t p_address, const char* p_data) {
        return Iso15765Message{Iso15765Indication::Message, p_type, 0x18DAF100, p_address, hex(p_data)};
    };
    struct Case {
        const char* name;
        Iso15765Message message;
        std::vector<const char*> packets;
    };
    const Case cases[] = {
        {"a single frame, padded", message(1, 0, "22 F1 90"), {"98 DA F1 00 08 00 00 00 03 22 F1 90 CC CC CC CC"}},
        {"the longest single frame", message(1, 0, "01 02 03 04 05 06 07"),
         {"98 DA F1 00 08 00 00 00 07 01 02 03 04 05 06 07"}},
        {"the VIN answer: first frame and two full consecutive frames",
         message(1, 0, "62 F1 90 31 56 4B 37 41 34 42 30 35 4E 53 31 32 33 34 35 36"),
         {"98 DA F1 00 08 00 00 00 10 14 62 F1 90 31 56 4B", "98 DA F1 00 08 00 00 00 21 37 41 34 42 30 35 4E",
          "98 DA F1 00 08 00 00 00 22 53 31 32 33 34 35 36"}},
        {"eight bytes: the last consecutive frame padded", message(1, 0, "01 02 03 04 05 06 07 08"),
         {"98 DA F1 00 08 00 00 00 10 08 01 02 03 04 05 06", "98 DA F1 00 08 00 00 00 21 07 08 CC CC CC CC CC"}},
        {"extended addressing: the address byte first, six bytes fit a single frame",
         message(3, 0x55, "01 02 03 04 05 06"), {"98 DA F1 00 08 00 00 00 55 06 01 02 03 04 05 06"}},
        {"extended addressing, segmented", message(3, 0x55, "01 02 03 04 05 06 07"),
         {"98 DA F1 00 08 00 00 00 55 10 07 01 02 03 04 05", "98 DA F1 00 08 00 00 00 55 21 06 07 CC CC CC CC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> expected;
        for (const char* packet : c.packets) {
            expected.push_back(hex(packet));
        }
        EXPECT_EQ(pcapng::iso15765Packets(c.message), expected);
    }
    // The sequence number runs 1 to 15, then 0: the seventeenth consecutive frame is 21 again.
    Bytes data(6 + 7 * 17, 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    const std::vector<Bytes> packets =
        pcapng::iso15765Packets({Iso15765Indication::Message, 1, 0x18DAF100, 0, data});
    ASSERT_EQ(packets.size(), 18u);
    EXPECT_EQ(packets[15][8], 0x2F);
    EXPECT_EQ(packets[16][8], 0x20);
    EXPECT_EQ(packets[17][8], 0x21);
    EXPECT_EQ(packets[17][15], data.back());
    // Indications carry no frames of their own.
    EXPECT_TRUE(pcapng::iso15765Packets({Iso15765Indication::FirstFrame, 1, 0x18DAF100, 0, {0, 20}}).empty());
    EXPECT_TRUE(pcapng::iso15765Packets({Iso15765Indication::Confirmation, 1, 0x18DAF100, 0, {0}}).empty());
    EXPECT_EQ(pcapng::linkTypeOf(Family::Iso15765), pcapng::LinkType::SocketCan);
}

} // namespace
