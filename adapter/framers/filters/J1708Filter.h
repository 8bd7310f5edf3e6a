#pragma once

#include "adapter/framers/filters/MessageFilter.h"

#include <vector>

namespace velkorrp {

// Passes J1708 messages by MID. Key: the received payload, MID first.
class J1708Filter : public MessageFilter {
public:
    // The MIDs are the first p_size bytes of p_data; a size of 0 or less (or no data) gives a filter
    // that matches nothing.
    J1708Filter(const std::uint8_t* p_data, std::int16_t p_size);

    bool matches(std::span<const std::uint8_t> p_key) const override;

private:
    std::vector<std::uint8_t> m_mids;
};

} // namespace velkorrp
