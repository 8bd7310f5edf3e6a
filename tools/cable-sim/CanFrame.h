#pragma once

#include "LinkCodec.h"

#include <cstdint>
#include <optional>

namespace cablesim {

// A CAN frame with a 29-bit identifier (J1939: priority << 26 | PGN << 8 | source, where a PDU1
// group (PF < 240) carries the destination in the PGN's low byte).
struct CanFrame {
    std::uint32_t id = 0;
    Bytes data; // up to 8 bytes

    std::uint8_t priority() const { return static_cast<std::uint8_t>((id >> 26) & 7U); }
    std::uint8_t pduFormat() const { return static_cast<std::uint8_t>((id >> 16) & 0xFFU); }
    std::uint8_t pduSpecific() const { return static_cast<std::uint8_t>((id >> 8) & 0xFFU); }
    std::uint8_t source() const { return static_cast<std::uint8_t>(id & 0xFFU); }
    // PGN with data pages; for PDU1 the low byte (the destination) reads as 0.
    std::uint32_t pgn() const;
    // The destination of a PDU1 frame, 255 (global) for PDU2.
    std::uint8_t destination() const;

    static CanFrame j1939(std::uint8_t p_priority, std::uint32_t p_pgn, std::uint8_t p_source,
                          std::uint8_t p_destination, Bytes p_data);

    // The cable's 13-byte payload:
    //   0     id bits 28..21
    //   1     id bits 20..18 in bits 7..5, 0x18, id bits 17,16 in bits 1,0
    //   2, 3  id bits 15..8, 7..0
    //   4     count of data bytes
    //   5..12 data, padded with FF
    Bytes toPayload() const;
    // Reads the payload back (bits 4..2 of byte 1 ignored; the count clamped to 8). Empty unless 13 bytes.
    static std::optional<CanFrame> fromPayload(const Bytes& p_payload);
};

} // namespace cablesim
