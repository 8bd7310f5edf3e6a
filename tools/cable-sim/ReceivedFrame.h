#pragma once

#include "LinkCodec.h"

#include <chrono>
#include <cstdint>

namespace cablesim {

// A frame the cable received from the host.
struct ReceivedFrame {
    std::uint8_t type = 0;
    Bytes payload;                              // unpacked
    Bytes wire;                                 // exactly as on the line
    std::chrono::steady_clock::time_point time; // when its last byte was read
};

} // namespace cablesim
