#pragma once

// The cable's side of the link framing, written from the frame description alone.
//
// Every frame starts with the only byte that has bit 7 set.
//
// Typed frame (types 1 to 31; a typed type 0 is accepted too):
//   C0|type<<1|L>>7   L&7F   G group bytes   L payload bytes (bit 7 cleared)      G = ceil(L/7)
// Fixed frame (type 0, the 13-byte CAN payload): 2 group bytes + 13 payload bytes = 15 bytes;
//   the first group byte gets bit 7 set (bit 6 stays clear) and doubles as the start byte.
//
// Packing: r = L mod 7. If r > 0 the first group byte holds bit 7 of the first r payload bytes in
// its bits r-1..0 (first byte highest); every further group byte holds bit 7 of the next 7 bytes in
// bits 6..0.
//
//   type 1, payload 81 02         -> C2 02 02 01 02
//   control, set mode 2 (00 02)   -> FE 02 00 00 02
//   control, version request (03) -> FE 01 00 03
//   type 0, FF + twelve 01        -> A0 00 7F 01 01 01 01 01 01 01 01 01 01 01 01
//   type 2, 200 bytes             -> C5 48, 29 group bytes, 200 bytes (231 in all)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace cablesim {

using Bytes = std::vector<std::uint8_t>;

// Frame types and sizes under the names the library gives them, so that the two read alike; the values
// are written here again from the frame description, as the simulator shares no code with the library.
constexpr std::uint8_t CABLE_FRAME = 0;
constexpr std::uint8_t J1708_FRAME = 1;
constexpr std::uint8_t PLAIN_FRAME = 2;
constexpr std::uint8_t CONTROL_FRAME = 31;
constexpr std::size_t CABLE_PAYLOAD_SIZE = 13;
constexpr std::size_t FIXED_FRAME_LENGTH = 15;

// Group bytes followed by the payload with bit 7 cleared. Empty payload -> empty result.
Bytes packPayload(const Bytes& p_payload);

// Inverse of packPayload: p_groupCount group bytes, then the data. Empty when the group bytes
// do not cover the data (or there are none).
std::optional<Bytes> unpackPayload(std::size_t p_groupCount, const Bytes& p_bytes);

// The complete frame as it goes on the line: the fixed form for type 0 (payload must be 13 bytes),
// the typed form otherwise (payload 1 to 255 bytes, type up to 31). Throws InvalidParameter.
Bytes encodeFrame(std::uint8_t p_type, const Bytes& p_payload);

// Always the typed form, also for type 0 (which the host accepts but never writes).
Bytes encodeTypedFrame(std::uint8_t p_type, const Bytes& p_payload);

// The 8-bit two's complement of the sum, so that a message with it appended sums to 0.
std::uint8_t j1708Checksum(const Bytes& p_bytes);

} // namespace cablesim
