#include "adapter/framers/filters/J1939Filter.h"

#include <algorithm>

namespace velkorrp {

namespace {
constexpr std::size_t KEY_SIZE = 6;
constexpr std::uint8_t FIRST_PDU2_FORMAT = 0xF0;
} // namespace

J1939Filter::J1939Filter(std::span<const std::uint8_t, ENTRY_SIZE> p_entry) : m_flags(p_entry[0]) {
    std::copy(p_entry.begin() + 1, p_entry.end(), m_header.begin());
}

bool J1939Filter::matches(std::span<const std::uint8_t> p_key) const {
    if (p_key.size() != KEY_SIZE) {
        return false;
    }
    // Of the upper PGN byte only whether it is zero counts.
    if ((m_flags & FLAG_PGN) != 0 &&
        (p_key[0] != m_header[0] || p_key[1] != m_header[1] || (p_key[2] == 0) != (m_header[2] == 0))) {
        return false;
    }
    if ((m_flags & FLAG_PRIORITY) != 0 && p_key[3] != m_header[3]) {
        return false;
    }
    if ((m_flags & FLAG_SOURCE) != 0 && p_key[4] != m_header[4]) {
        return false;
    }
    // A PDU2 message (PDU format 240 and up) has no destination to compare.
    if ((m_flags & FLAG_DESTINATION) != 0 && p_key[1] < FIRST_PDU2_FORMAT && p_key[5] != m_header[5]) {
        return false;
    }
    return true;
}

} // namespace velkorrp
