#pragma once

// The capture files the tools write: pcapng, as Wireshark, tshark and tcpdump read it, little-endian,
// one section with one interface (one RP1210 client), then one packet a read message.
//
// A block: type (4 bytes), total length (4), body, padded with zeros to a multiple of 4, total length
// again. Every number little-endian. Worked examples (bytes in hexadecimal):
//
//   Section header, no options (28 bytes):
//     0A 0D 0D 0A  1C 00 00 00  4D 3C 2B 1A  01 00  00 00  FF FF FF FF FF FF FF FF  1C 00 00 00
//     type         length       byte order   major  minor  section length: unknown  length
//
//   Interface "velkor-1-j1939", LINKTYPE_CAN_SOCKETCAN (227 = E3), no snapshot limit, time stamps in
//   microseconds (the default: no if_tsresol option) (44 bytes):
//     01 00 00 00  2C 00 00 00  E3 00  00 00  00 00 00 00
//     type         length       link   -      snapshot length 0: no limit
//     02 00 0E 00  76 65 6C 6B 6F 72 2D 31 2D 6A 31 39 33 39 00 00   if_name, 14 bytes, padded to 16
//     00 00 00 00  2C 00 00 00
//     end of options, length
//
//   Enhanced packet of interface 0 at 1516807505.232447 s (0x00056387448AC23F microseconds) with the
//   3 bytes 80 54 10 (36 bytes: 28 of header and trailer, 8 of padded data):
//     06 00 00 00  24 00 00 00  00 00 00 00  87 63 05 00  3F C2 8A 44  03 00 00 00  03 00 00 00
//     type         length       interface    time: high 32 bits, low   captured     original
//     80 54 10 00  24 00 00 00
//     data, padded length
//
// The packet data of each link type:
//   LINKTYPE_CAN_SOCKETCAN (227): a Linux struct can_frame with its identifier in network byte order:
//     identifier with 0x80000000 set for a 29-bit one (4 bytes, most significant first), data length
//     (1), padding, two reserved bytes, then the data (0 to 8 bytes, not padded):
//       18FEF100#AA  ->  98 FE F1 00  01 00 00 00  AA          123#1122  ->  00 00 01 23  02 00 00 00  11 22
//   An ISO15765 client's whole message goes as the CAN frames ISO 15765-2 carries it in, SocketCAN
//     packets as above, all at the message's time: the frames its sender wrote, as the library's own
//     sender segments a message (single frame, or first frame and consecutive frames; every frame
//     padded to eight bytes with CC; with extended addressing the address byte opens each frame).
//     The receiver's flow controls are not in the message, so not in the file either; Wireshark's
//     ISO-TP dissector reassembles without them. 20 bytes 62 F1 90 31 .. 36 from 18DAF100:
//       98 DA F1 00  08 00 00 00  10 14 62 F1 90 31 56 4B              first frame: 20 bytes
//       98 DA F1 00  08 00 00 00  21 37 41 34 42 30 35 4E              consecutive frame 1
//       98 DA F1 00  08 00 00 00  22 53 31 32 33 34 35 36              consecutive frame 2
//     and 3 bytes 22 F1 90 from 18DA00F1 as one single frame:
//       98 DA 00 F1  08 00 00 00  03 22 F1 90 CC CC CC CC
//     Confirmations, first-frame indications and failed receptions are no frames: not written.
//   LINKTYPE_USER0 (147), our J1708: MID, data, checksum (the byte that makes the sum of all of them
//     0 modulo 256); the library strips the checksum it checked, so it is put back here:
//       80 54 10  ->  80 54 10 1C

#include "Formats.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rphost::pcapng {

enum class LinkType : std::uint16_t {
    SocketCan = 227, // LINKTYPE_CAN_SOCKETCAN
    User0 = 147,     // LINKTYPE_USER0: J1708 (Wireshark reads it with our J1708 dissector)
};

Bytes sectionHeader();
// An interface description with the interface name (if_name) and microsecond time stamps.
Bytes interfaceDescription(LinkType p_linkType, const std::string& p_name);
// An enhanced packet block of interface p_interface at p_microseconds since 1970.
Bytes enhancedPacket(std::uint32_t p_interface, std::int64_t p_microseconds,
                     std::span<const std::uint8_t> p_data);

// The link type a protocol family's messages are written with; nothing for those without one (ALDL).
std::optional<LinkType> linkTypeOf(Family p_family);
// The packet data of a read message's body (behind the time stamp) in the family's link type; nothing
// when the body is no packet of it (too short, or a J1939 message longer than a CAN frame).
std::optional<Bytes> packetOf(Family p_family, std::span<const std::uint8_t> p_body);

// The packets (SocketCAN frames) of an ISO15765 client's read message, as above; none for what is no
// whole message.
std::vector<Bytes> iso15765Packets(const Iso15765Message& p_message);

// J1708's checksum of MID and data.
std::uint8_t j1708Checksum(std::span<const std::uint8_t> p_midAndData);

} // namespace rphost::pcapng
