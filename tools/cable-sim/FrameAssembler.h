#pragma once

#include "LinkCodec.h"

#include <cstdint>
#include <optional>

namespace cablesim {

// One frame as the cable took it off the line.
struct LinkFrame {
    std::uint8_t type = 0;
    Bytes payload; // unpacked
    Bytes wire;    // the bytes exactly as they arrived, start byte first
};

// Turns the host's byte stream into frames, byte by byte. Bytes before a start byte are ignored;
// a start byte in the middle of a frame abandons that frame; a frame whose group bytes do not fit
// (or a typed frame of length 0) is dropped and counted.
class FrameAssembler {
public:
    // A complete frame when this byte finished one.
    std::optional<LinkFrame> push(std::uint8_t p_byte);

    void reset();
    std::uint64_t droppedFrames() const { return m_dropped; }

private:
    Bytes m_wire;                // start byte (and length byte) included
    std::size_t m_bodyStart = 0; // index in m_wire where group bytes begin
    std::size_t m_need = 0;      // body bytes wanted (group + payload)
    std::size_t m_groups = 0;
    std::uint8_t m_type = 0;
    bool m_hunting = true;
    bool m_expectLength = false;
    std::uint64_t m_dropped = 0;
};

} // namespace cablesim
