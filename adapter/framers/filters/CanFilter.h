#pragma once

#include "adapter/framers/filters/MessageFilter.h"

#include <vector>

namespace velkorrp {

// Passes CAN messages whose identifier, under a mask, equals a value. Key: the identifier type byte
// (bit 0 set for 29 bits), then the identifier most significant byte first, 4 bytes for a 29-bit
// identifier, 2 for an 11-bit one.
class CanFilter : public MessageFilter {
public:
    static constexpr std::size_t ENTRY_SIZE = 9;

    // The RP1210 CAN filter entry: identifier type, mask (4 bytes), header (4 bytes), most
    // significant bytes first.
    explicit CanFilter(std::span<const std::uint8_t, ENTRY_SIZE> p_entry);

    bool matches(std::span<const std::uint8_t> p_key) const override;

private:
    std::vector<std::uint8_t> m_mask;
    std::vector<std::uint8_t> m_value;
};

} // namespace velkorrp
