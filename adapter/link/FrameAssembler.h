#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkorrp {

// One frame received from the cable: its type (0 to 31) and its unpacked payload.
struct Frame {
    std::uint8_t type{0};
    std::vector<std::uint8_t> payload;
};

// Turns the bytes that arrive from the cable, one at a time, into frames (layout in LinkFrame.h).
// Bytes without bit 7 are ignored until a start byte comes; a start byte always begins a new frame of
// its own kind and abandons a frame in progress; a typed frame ends after its length byte and
// 2 + G + L bytes, a fixed frame after 15 bytes. Frames whose payload cannot be unpacked (among them
// every typed frame of length 0) are dropped. No timeout ends a frame.
// Its buffers are sized once, for the longest frame, so pushing bytes allocates nothing.
class FrameAssembler {
public:
    FrameAssembler();

    // Takes the next byte from the line. True when it completed a frame, which frame() then holds
    // until the next push.
    bool push(std::uint8_t p_byte);

    const Frame& frame() const { return m_frame; }

    // Forgets a frame in progress and goes back to hunting for a start byte.
    void reset();

private:
    std::vector<std::uint8_t> m_bytes; // group and data bytes of the frame in progress
    std::size_t m_need{0};             // bytes that complete it (length byte excluded)
    std::size_t m_groupCount{0};
    std::uint8_t m_type{0};
    bool m_hunting{true};
    bool m_expectingLength{false};
    Frame m_frame;
};

} // namespace velkorrp
