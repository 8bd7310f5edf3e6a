#include "adapter/framers/filters/CanFilter.h"

namespace velkorrp {

CanFilter::CanFilter(std::span<const std::uint8_t, ENTRY_SIZE> p_entry) {
    const std::uint8_t identifierType = p_entry[0] & 1;
    // Position 0 compares the key's identifier type bit; then the identifier bytes that the type uses.
    const std::size_t first = identifierType == 1 ? 1 : 3;
    m_mask.push_back(1);
    m_value.push_back(identifierType);
    for (std::size_t i = first; i <= 4; ++i) {
        m_mask.push_back(p_entry[i]);
        m_value.push_back(static_cast<std::uint8_t>(p_entry[i + 4] & p_entry[i]));
    }
}

bool CanFilter::matches(std::span<const std::uint8_t> p_key) const {
    if (p_key.size() != m_mask.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_mask.size(); ++i) {
        if ((m_mask[i] & p_key[i]) != m_value[i]) {
            return false;
        }
    }
    return true;
}

} // namespace velkorrp
