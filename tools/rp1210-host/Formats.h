#pragma once

// The message formats the tools speak: the RP1210 byte layouts a library takes and gives per protocol,
// and the text forms of can-utils (candump's log lines, cansend's frames).
//
// RP1210 layouts, behind the 4-byte big-endian time stamp of every read message (and the echo byte,
// 0 received / 1 sent by this client, when echo is on):
//   J1939  PGN (3 bytes, least significant first), priority (bits 2..0), source, destination, data
//          0CF00400#F8FEFEFEFE00FFFE  <->  04 F0 00 03 00 FF F8 FE FE FE FE 00 FF FE
//          18EA0021#00EE00 (PDU1: the PGN's low byte is the destination)
//                                     <->  00 EA 00 06 21 00 00 EE 00
//   CAN    identifier type (1: 29 bits, 0: 11 bits), identifier most significant byte first
//          (4 or 2 bytes), data
//          18FEF100#AA  <->  01 18 FE F1 00 AA          123#11  <->  00 01 23 11
//   J1708  sent: priority, MID, data; read: MID, data (the library adds and strips the checksum)
//
// Text forms:
//   frame     ID#DATA, ID in 3 (11-bit) or 8 (29-bit) hexadecimal digits, DATA 0 to 8 bytes as
//             hexadecimal pairs, optionally separated by dots: 18FEF100#0102030405060708, 123#11.22
//   log line  (seconds.microseconds) interface frame: (1516807505.232447) rp1210-1 0CF00400#F8FE
//   bytes     hexadecimal pairs separated by blanks: 80 54 10 (J1708: the MID first)
//   J1939 message (velkor-dump -m): a whole J1939 message, single frame or reassembled transport, as
//             five fields: the parameter group number in five hexadecimal digits (data pages and PDU
//             format and specific; a PDU1 group with its destination byte 00), the priority (0 to 7),
//             the source and destination addresses in two hexadecimal digits each, then #, then the
//             data (0 to 1785 bytes) as hexadecimal pairs:
//               0FECA 6 00 FF #04FF6E00000364000101
//                  DM1 from the engine (00) to all (FF), priority 6, 10 bytes: a BAM reassembled
//               0FEEC 6 00 F9 #31564B3741344230354E533132333435362A
//                  the vehicle identification "1VK7A4B05NS123456*" sent to F9 by RTS/CTS (18 bytes)
//               0EA00 6 F9 00 #00EE00
//                  a single frame: F9 requests Address Claimed (PGN 0xEE00) of 00
//               0F004 3 00 FF #F8FEFEFEFE00FFFE
//                  EEC1, frame 0CF00400#F8FEFEFEFE00FFFE as one message
//             In a log line the time and interface come first, as for frames:
//               (1516807505.232447) rp1210-1 0FECA 6 00 FF #04FF6E00000364000101
//             The RP1210 read layout carries exactly these fields (header of 6 bytes, then the data).
//   ISO15765 message (velkor-dump and velkor-send -p ISO15765): a whole ISO-TP message as its 29-bit
//             identifier in eight hexadecimal digits, with extended addressing /EA after it (the
//             address byte in two digits), then #, then the data (1 to 4095 bytes) as hexadecimal
//             pairs, dots allowed between them when read:
//               18DA00F1#22F190         ReadDataByIdentifier F190 from the tester F1 to the engine 00
//               18DAF100#62F190314B5645...  its answer, reassembled (20 bytes)
//               18DA00F1/55#3E00        with extended addressing, address byte 55
//             What else an ISO15765 client reads, the identifier (and /EA) first:
//               18DA00F1 sent N_OK                   the transmit confirmation of a message sent
//               18DA00F1 not sent N_TIMEOUT_Bs       ... of one that failed, with its N_Result
//               18DAF100 first frame, 20 bytes coming
//               18DAF100 receive failed N_WRONG_SN   a reception that failed, with its reason

#include "ReadLayout.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rphost {

inline constexpr std::uint32_t EXTENDED_ID_MASK = 0x1FFFFFFF; // 29-bit identifiers
inline constexpr std::uint32_t STANDARD_ID_MASK = 0x7FF;      // 11-bit identifiers
// J1939: PDU formats from 240 on (PDU2) carry a group extension in the PDU specific byte, lower ones
// (PDU1) the destination address.
inline constexpr std::uint8_t PDU2_FIRST_FORMAT = 240;

// A CAN frame as can-utils write it.
struct CanFrame {
    std::uint32_t id = 0; // 29 bits when extended, else 11
    bool extended = true;
    Bytes data; // 0 to 8 bytes

    bool operator==(const CanFrame&) const = default;
};

// How a protocol's messages are laid out, by the protocol names RP1210 libraries use.
enum class Family {
    J1939, // "J1939"
    Can,   // every name that contains "CAN"
    J1708, // "J1708", "ATAHS", "TESTATAHS"
    Iso15765, // "ISO15765", with or without parameters ("ISO15765:Baud=Auto")
    Plain, // anything else (ALDL): the bytes as they are
};
Family familyOf(std::string_view p_protocol);
bool carriesCanFrames(Family p_family);

// --- text --------------------------------------------------------------------------------------
// 1 to 8 hexadecimal digits; nothing for anything else.
std::optional<std::uint32_t> parseNumber(std::string_view p_text);
std::optional<CanFrame> parseFrame(std::string_view p_text);
std::string formatFrame(const CanFrame& p_frame);
// Hexadecimal pairs, blanks or dots allowed between them ("80 54 10", "805410", "80.54.10");
// nothing when the text holds anything else, an odd digit or no byte at all.
std::optional<Bytes> parseBytes(std::string_view p_text);
std::string formatBytes(std::span<const std::uint8_t> p_bytes);
// A read message's body as the tools print it: a frame for J1939 and CAN (when it is one), else the
// bytes.
std::string formatMessage(Family p_family, std::span<const std::uint8_t> p_body);
// How the J1939 messages a tool reads are printed: as the frames they travel in (candump's form), or
// whole, single frames and reassembled transports alike (the J1939 message form, velkor-dump -m).
enum class J1939Lines { Frames, WholeMessages };
// A read message's body as velkor-dump prints it: with p_lines WholeMessages a J1939 message in the
// J1939 message form, otherwise as formatMessage.
std::string formatReceived(Family p_family, std::span<const std::uint8_t> p_body, J1939Lines p_lines);
// The echo of a message this client sent (its body, behind time stamp and echo byte), as velkor-dump
// prints the message when it reads it from the bus: a J1939 message of up to eight data bytes as the
// frame the cable writes, its data padded with FF to eight bytes; a longer one, which went as a
// transport, whole in the J1939 message form; CAN frames and other messages as formatMessage:
//   00 EF 00 06 F9 00 01 02 03             ->  18EF00F9#010203FFFFFFFFFF
//   00 EF 00 06 F9 00 01 02 ... 09 0A      ->  0EF00 6 F9 00 #0102030405060708090A
std::string formatEcho(Family p_family, std::span<const std::uint8_t> p_body);
// "(1516807505.232447)" for microseconds since 1970.
std::string formatTime(std::int64_t p_microseconds);

// A whole J1939 message (ReadLayout.h) as text: the J1939 message form above.
std::string formatJ1939Message(const J1939Message& p_message);
// The J1939 message form; nothing for anything else (a field out of its range, more than 1785 bytes).
std::optional<J1939Message> parseJ1939Message(std::string_view p_text);
// The number of data bytes of a text that is ID#DATA but for the number of its bytes; nothing for any
// other text (a malformed identifier or data).
std::optional<std::size_t> frameDataCount(std::string_view p_text);
// A J1939 frame written as ID#DATA whose data may run past 8 bytes, up to 1785 (a message the library
// sends as a transport); nothing for anything else.
std::optional<CanFrame> parseLongJ1939Frame(std::string_view p_text);

// The ISO15765 message form above, and the other read lines of an ISO15765 client.
std::string formatIso15765(const Iso15765Message& p_message);
// The ISO15765 message form (an indication Message); nothing for anything else (an identifier not of
// eight digits or over 29 bits, no data or more than 4095 bytes).
std::optional<Iso15765Message> parseIso15765(std::string_view p_text);
// ISO 15765-2's N_Result as its name: "N_OK", "N_TIMEOUT_A", ... "N_ERROR"; another value as
// "N_Result 0x0C".
std::string nResultName(std::uint8_t p_result);

// --- RP1210 layouts ----------------------------------------------------------------------------
// The message to send for a frame; nothing when the layout cannot carry it (J1939: 11-bit ids).
std::optional<Bytes> toMessage(Family p_family, const CanFrame& p_frame);
// The frame of a read message's body (behind the time stamp and echo byte); nothing when too short.
std::optional<CanFrame> toFrame(Family p_family, std::span<const std::uint8_t> p_body);

// An ISO15765 message (its data, identifier, type and extended address) in the send layout: type,
// identifier (4 bytes, most significant first), extended address, data.
//   18DA00F1#22F190  ->  01 18 DA 00 F1 00 22 F1 90
Bytes iso15765SendMessage(const Iso15765Message& p_message);

// J1708: the message to send, priority first.
Bytes j1708Message(std::uint8_t p_priority, const Bytes& p_midAndData);

} // namespace rphost
