#pragma once

// Byte strings as the ISO15765 tests write them: identifiers most significant byte first, and
// messages put together from their parts.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace bytestrings {

using Bytes = std::vector<std::uint8_t>;

inline Bytes be32(std::uint32_t p_value) {
    return {static_cast<std::uint8_t>(p_value >> 24), static_cast<std::uint8_t>(p_value >> 16),
            static_cast<std::uint8_t>(p_value >> 8), static_cast<std::uint8_t>(p_value)};
}

inline Bytes cat(std::initializer_list<Bytes> p_parts) {
    Bytes all;
    for (const Bytes& part : p_parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

} // namespace bytestrings
