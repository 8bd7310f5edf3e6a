#pragma once

// The RP1210 J1939 send and read formats (a read message after its timestamp and echo byte): PGN
// (3 bytes, least significant first), priority (bit 7 asks a BAM when sending), source, destination,
// data (up to 1785 bytes).

#include "CanFrame.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace e2e {

inline std::vector<std::uint8_t> j1939Message(std::uint32_t p_pgn, std::uint8_t p_priority, std::uint8_t p_source,
                                              std::uint8_t p_destination, const std::vector<std::uint8_t>& p_data) {
    // Sized first and filled in: GCC 12 at -O2 warns falsely about inserting into a braced vector.
    std::vector<std::uint8_t> message(6 + p_data.size());
    message[0] = static_cast<std::uint8_t>(p_pgn);
    message[1] = static_cast<std::uint8_t>(p_pgn >> 8);
    message[2] = static_cast<std::uint8_t>(p_pgn >> 16);
    message[3] = p_priority;
    message[4] = p_source;
    message[5] = p_destination;
    std::copy(p_data.begin(), p_data.end(), message.begin() + 6);
    return message;
}

// A NAME's eight bytes, least significant first, as on the bus and in command 19.
inline std::vector<std::uint8_t> nameBytes(std::uint64_t p_name) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(p_name >> (8 * i)));
    }
    return bytes;
}

// What a J1939 client reads for a single frame: its data padded to eight bytes by the cable.
inline std::vector<std::uint8_t> singleFrameView(const cablesim::CanFrame& p_frame) {
    std::vector<std::uint8_t> data = p_frame.data;
    data.resize(8, 0xFF);
    return j1939Message(p_frame.pgn(), p_frame.priority(), p_frame.source(), p_frame.destination(), data);
}

// What a CAN client reads for a frame (after the time stamp): 1, the identifier (most significant
// byte first), the data.
inline std::vector<std::uint8_t> canView(const cablesim::CanFrame& p_frame) {
    std::vector<std::uint8_t> view;
    view.reserve(5 + p_frame.data.size());
    view.push_back(1);
    for (const unsigned shift : {24U, 16U, 8U, 0U}) {
        view.push_back(static_cast<std::uint8_t>(p_frame.id >> shift));
    }
    view.insert(view.end(), p_frame.data.begin(), p_frame.data.end());
    return view;
}

} // namespace e2e
