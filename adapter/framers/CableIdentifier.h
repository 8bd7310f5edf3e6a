#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkorrp {

// Payload of a type-0 frame, the form in which the cable carries J1939 and CAN traffic. It is always
// 13 bytes; "id" is the 29-bit CAN identifier:
//
//   byte  |  7     6     5     4     3     2     1     0
//   ------+------------------------------------------------
//     0   | id28  id27  id26  id25  id24  id23  id22  id21
//     1   | id20  id19  id18   1     1     0    id17  id16    bits 4..2 as sent; ignored on receive
//     2   | id15 ...                                   id8
//     3   | id7  ...                                   id0
//     4   | n, the number of data bytes (0 to 8)
//   5..12 | the n data bytes, then 0xFF up to 8 bytes
//
// Example: identifier 0x18FEF100 with the one data byte 0xAA
//   C7 FA F1 00 01 AA FF FF FF FF FF FF FF
inline constexpr std::size_t CABLE_PAYLOAD_SIZE = 13;
inline constexpr std::size_t CABLE_HEADER_SIZE = 5;
inline constexpr std::size_t CABLE_MAX_DATA = 8;

// Appends the 13-byte payload for p_identifier (bits above 28 ignored) and p_data; false, with
// nothing appended, for more than 8 data bytes.
bool writeCablePayload(std::uint32_t p_identifier, std::span<const std::uint8_t> p_data,
                       std::vector<std::uint8_t>& p_out);

// The 29-bit identifier of a payload that holds at least the four identifier bytes.
std::uint32_t readCableIdentifier(std::span<const std::uint8_t> p_payload);

} // namespace velkorrp
