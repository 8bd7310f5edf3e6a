#pragma once

#include "adapter/framers/filters/MessageFilter.h"

#include <cstdint>
#include <span>

namespace velkorrp {

// Passes ISO15765 messages by message type, identifier under a mask and, for the types with an
// extended address, that address under a mask. Key: the message type, the identifier (4 bytes, most
// significant first) and the extended address, as they open the read format after its indication.
class Iso15765Filter : public MessageFilter {
public:
    static constexpr std::size_t ENTRY_SIZE = 11;

    // The RP1210 ISO15765 filter entry: message type, mask (4 bytes), extended address mask, header
    // (4 bytes), extended address header; most significant bytes first.
    explicit Iso15765Filter(std::span<const std::uint8_t, ENTRY_SIZE> p_entry);

    bool matches(std::span<const std::uint8_t> p_key) const override;

private:
    std::uint8_t m_type;
    std::uint32_t m_mask;
    std::uint32_t m_header;
    std::uint8_t m_extensionMask;
    std::uint8_t m_extensionHeader;
};

} // namespace velkorrp
