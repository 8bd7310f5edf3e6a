#pragma once

// The RP1210 J1939 send and read formats (a read message after its timestamp and echo byte): PGN
// (3 bytes, least significant first), priority (bit 7 asks a BAM when sending), source, destination,
// data (up to 1785 bytes).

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

} // namespace e2e
