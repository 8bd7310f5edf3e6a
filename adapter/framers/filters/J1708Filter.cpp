#include "adapter/framers/filters/J1708Filter.h"

#include <algorithm>

namespace velkorrp {

J1708Filter::J1708Filter(const std::uint8_t* p_data, std::int16_t p_size) {
    if (p_data != nullptr && p_size > 0) {
        m_mids.assign(p_data, p_data + p_size);
    }
}

bool J1708Filter::matches(std::span<const std::uint8_t> p_key) const {
    if (m_mids.empty() || p_key.empty()) {
        return false;
    }
    return std::find(m_mids.begin(), m_mids.end(), p_key[0]) != m_mids.end();
}

} // namespace velkorrp
