#pragma once

#include "adapter/framers/filters/MessageFilter.h"

#include <array>

namespace velkorrp {

// Passes J1939 messages by PGN, priority, source and destination, each compared only when its flag
// is set. Key (6 bytes): PGN bits 0-7, PGN bits 8-15 (PDU format), PGN bits 16-23, priority, source
// address, destination address.
class J1939Filter : public MessageFilter {
public:
    static constexpr std::uint8_t FLAG_PGN = 0x01;
    static constexpr std::uint8_t FLAG_PRIORITY = 0x02;
    static constexpr std::uint8_t FLAG_SOURCE = 0x04;
    static constexpr std::uint8_t FLAG_DESTINATION = 0x08;
    static constexpr std::size_t ENTRY_SIZE = 7;

    // The RP1210 J1939 filter entry: flags, PGN (3 bytes, least significant first), priority,
    // source address, destination address.
    explicit J1939Filter(std::span<const std::uint8_t, ENTRY_SIZE> p_entry);

    bool matches(std::span<const std::uint8_t> p_key) const override;

private:
    std::uint8_t m_flags;
    std::array<std::uint8_t, 6> m_header;
};

} // namespace velkorrp
