#pragma once

#include "adapter/pipeline/FrameType.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velkorrp {

// The link framing between the library and the cable. On the line the first byte of a frame has
// bit 7 set and every other byte has bit 7 clear, so 8-bit payload bytes travel 7-bit packed.
//
// Typed frame (types 1 to 31 when sending; any type 0 to 31 is accepted on receive):
//
//   +--------------------+--------------+-------------------+-------------------+
//   | 11tt ttt l         | 0lll llll    | G group bytes     | L data bytes      |
//   | 0xC0 | type << 1   | L & 0x7F     | G = ceil(L / 7)   | payload, bit 7    |
//   |      | L >> 7      |              | (bit 7 clear)     | cleared           |
//   +--------------------+--------------+-------------------+-------------------+
//   L = payload length, 0 to 255; the frame is 2 + G + L bytes long. Type 31 (the cable's control
//   channel) therefore starts with 0xFE or 0xFF.
//
// Fixed frame (type 0, always a 13-byte payload): exactly 15 bytes, no header and no length:
//
//   +----------------------+-------------+--------------------+
//   | 10gg gggg            | 0ggg gggg   | 13 data bytes      |
//   | group 1, the start   | group 2     | bit 7 cleared      |
//   | byte, 0x80 to 0xBF   |             |                    |
//   +----------------------+-------------+--------------------+
//
// Packing of L payload bytes (L >= 1), r = L mod 7: when r > 0 the first group byte carries bit 7 of
// the first r payload bytes in its bits r-1 down to 0 (the first payload byte highest); each further
// group byte carries bit 7 of the next seven payload bytes in its bits 6 down to 0.
//
// Worked examples (hexadecimal):
//   type 1, payload 81 02             -> C2 02 | 02 | 01 02
//   type 31, payload 00 02 (mode 2)   -> FE 02 | 00 | 00 02
//   type 31, payload 03 (version)     -> FE 01 | 00 | 03
//   type 0, payload FF + twelve 01    -> A0 00 | 7F 01 01 01 01 01 01 01 01 01 01 01 01
//   type 2, 200-byte payload          -> C5 48 | 29 group bytes | 200 data bytes (231 in all)
class LinkFrame {
public:
    static constexpr std::size_t FIXED_PAYLOAD_LENGTH = 13;
    static constexpr std::size_t FIXED_FRAME_LENGTH = 15;
    static constexpr std::size_t MAX_PAYLOAD_LENGTH = 255;
    static constexpr std::uint8_t START_BIT = 0x80;
    static constexpr std::uint8_t TYPED_START = 0xC0;

    // Number of group bytes that carry bit 7 of p_length payload bytes.
    static constexpr std::size_t groupCount(std::size_t p_length) { return (p_length + 6) / 7; }

    // Replaces p_packed with the group bytes followed by the payload bytes, bit 7 cleared.
    // An empty payload cannot be packed: returns false and leaves p_packed empty.
    static bool packPayload(std::span<const std::uint8_t> p_payload, std::vector<std::uint8_t>& p_packed);

    // Replaces p_payload with the payload carried by p_bytes, whose first p_groupCount bytes are the
    // group bytes. Returns false (p_payload empty) when there is no group byte, fewer bytes than
    // groups, or more group bytes than the data needs.
    static bool unpackPayload(std::size_t p_groupCount, std::span<const std::uint8_t> p_bytes,
                              std::vector<std::uint8_t>& p_payload);

    // The bytes of one frame as written to the line. Empty when the frame cannot be built: an empty
    // payload, a payload over 255 bytes (the length field has 8 bits), a type above 31, or a type-0
    // payload that is not 13 bytes long (the receiver takes exactly 15 bytes for a fixed frame).
    static std::vector<std::uint8_t> buildFrame(std::uint8_t p_type, std::span<const std::uint8_t> p_payload);
};

} // namespace velkorrp
