#pragma once

// The layout of what RP1210_ReadMessage gives, taken apart: the one reader of it for the tools, the
// tests and the benchmarks.
//
// Every read message starts with a 4-byte time stamp, most significant byte first, in the library's
// own unit. When the client has echo on, one byte follows: 1 for a message this client sent, 0 for one
// received. Then the body, in the layout of the client's protocol. A J1939 client's body:
//   PGN (3 bytes, least significant first), how/priority (the priority in bits 2..0), source address,
//   destination address, data (up to 1785 bytes)
//   F1 FE 00 06 00 FF 01 02 03 04 05 06 07 08: PGN 0xFEF1, priority 6, from 00 to FF, eight bytes.
// An ISO15765 client's body: indication, message type (1: 29 bits, 3: 29 bits with an extended
// address), CAN identifier (4 bytes, most significant first), extended address, then by indication:
//   0 the whole message's data   00 01 18 DA F1 00 00 62 F1 90 31 56 4B ...  (VIN answer from 00 to F1)
//   1 a transmit confirmation's result (N_OK 0, N_TIMEOUT_Bs 2, ...)   01 01 18 DA 00 F1 00 00
//   2 a first frame answered: the size coming, 2 bytes most significant first   02 01 18 DA F1 00 00 00 14
//   3 a failed reception's reason (N_TIMEOUT_Cr 3, N_WRONG_SN 4, ...)   03 01 18 DA F1 00 00 03

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rphost {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t STAMP_SIZE = 4;
// The echo byte of a message this client sent.
inline constexpr std::uint8_t ECHO_SENT = 1;

// Whether the client reads with echo on, so that every message carries the echo byte.
enum class Echo { Off, On };

// A read message taken apart; its body points into the message.
struct ReadMessage {
    std::uint32_t stamp = 0;
    bool sentByThisClient = false; // the echo byte was 1 (always false with echo off)
    std::span<const std::uint8_t> body;
};

// p_message as RP1210_ReadMessage filled it (its result long); nothing when it is shorter than its
// time stamp and echo byte.
std::optional<ReadMessage> splitRead(std::span<const std::uint8_t> p_message, Echo p_echo = Echo::Off);
// The body of a read message, as bytes of its own; empty when the message is shorter than its front.
Bytes bodyOf(std::span<const std::uint8_t> p_message, Echo p_echo = Echo::Off);
// The stamp at the front of a read message (at least 4 bytes).
std::uint32_t stampOf(std::span<const std::uint8_t> p_message);

// A whole J1939 message: the fields of the J1939 layout.
inline constexpr std::size_t J1939_HEADER_SIZE = 6;
inline constexpr std::size_t MAX_J1939_DATA = 1785;
struct J1939Message {
    std::uint32_t pgn = 0; // 18 bits
    std::uint8_t priority = 0;
    std::uint8_t source = 0;
    std::uint8_t destination = 0xFF;
    Bytes data; // 0 to 1785 bytes

    bool operator==(const J1939Message&) const = default;
};
// A read message's body in the J1939 layout; nothing when shorter than its header or over 1785 bytes.
std::optional<J1939Message> toJ1939Message(std::span<const std::uint8_t> p_body);
// A whole read message of a J1939 client (time stamp first); nothing when it is no J1939 message.
std::optional<J1939Message> readJ1939(std::span<const std::uint8_t> p_message, Echo p_echo = Echo::Off);

// A read message of an ISO15765 client, taken apart.
inline constexpr std::size_t ISO15765_HEADER_SIZE = 7;
inline constexpr std::size_t MAX_ISO15765_DATA = 4095;
inline constexpr std::uint8_t ISO15765_EXTENDED_ADDRESSING = 3; // the message type with the address byte
enum class Iso15765Indication : std::uint8_t { Message = 0, Confirmation = 1, FirstFrame = 2, ReceiveError = 3 };
struct Iso15765Message {
    Iso15765Indication indication = Iso15765Indication::Message;
    std::uint8_t type = 1;
    std::uint32_t identifier = 0;
    std::uint8_t extendedAddress = 0;
    Bytes data; // the message; or the result, the size coming (2 bytes) or the reason

    bool extended() const { return type == ISO15765_EXTENDED_ADDRESSING; }
    bool operator==(const Iso15765Message&) const = default;
};
// A read message's body in the ISO15765 layout; nothing when shorter than its header, longer than
// 4095 data bytes, or of an indication that is none of the four (or whose data has not the length
// its indication gives: 1 byte, 2 bytes, 1 byte).
std::optional<Iso15765Message> toIso15765Message(std::span<const std::uint8_t> p_body);

} // namespace rphost
