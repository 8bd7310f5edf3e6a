#pragma once

#include "LinkCodec.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace cablesim {

// A frame the cable received from the host.
struct ReceivedFrame {
    std::uint8_t type = 0;
    Bytes payload;                              // unpacked
    Bytes wire;                                 // exactly as on the line
    std::chrono::steady_clock::time_point time; // when its last byte was read
};

// The first of p_frames at or after index p_from that p_predicate accepts.
template <class Predicate>
std::optional<ReceivedFrame> firstMatch(const std::vector<ReceivedFrame>& p_frames, const Predicate& p_predicate,
                                        std::size_t p_from) {
    for (std::size_t i = p_from; i < p_frames.size(); ++i) {
        if (p_predicate(p_frames[i])) {
            return p_frames[i];
        }
    }
    return std::nullopt;
}

} // namespace cablesim
