#pragma once

#include <cstdint>

namespace velkorrp {

// The frame types of the link (layouts in LinkFrame.h).
enum FrameType : std::uint8_t {
    CABLE_FRAME = 0,    // J1939 and CAN: the fixed 15-byte frame with a 13-byte payload (CableIdentifier.h)
    J1708_FRAME = 1,    // J1708, ordinary and high-speed
    PLAIN_FRAME = 2,    // the client's bytes as they are
    CONTROL_FRAME = 31, // the cable's control channel: link modes and the version
};

// The highest frame type the 5-bit type field holds.
inline constexpr std::uint8_t MAX_FRAME_TYPE = 31;

} // namespace velkorrp
