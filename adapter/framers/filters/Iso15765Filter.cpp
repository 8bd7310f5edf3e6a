#include "adapter/framers/filters/Iso15765Filter.h"

#include "adapter/framers/Iso15765Format.h"

namespace velkorrp {

namespace {

using iso15765format::hasExtendedAddress;

std::uint32_t bigEndian(std::span<const std::uint8_t> p_bytes) {
    return iso15765format::readIdentifier(p_bytes);
}

} // namespace

Iso15765Filter::Iso15765Filter(std::span<const std::uint8_t, ENTRY_SIZE> p_entry)
    : m_type(p_entry[0]), m_mask(bigEndian(p_entry.subspan(1, 4))), m_header(bigEndian(p_entry.subspan(6, 4))),
      m_extensionMask(p_entry[5]), m_extensionHeader(p_entry[10]) {}

bool Iso15765Filter::matches(std::span<const std::uint8_t> p_key) const {
    if (p_key.size() != iso15765format::KEY_SIZE || p_key[0] != m_type) {
        return false;
    }
    if ((bigEndian(p_key.subspan(1, 4)) & m_mask) != (m_header & m_mask)) {
        return false;
    }
    return !hasExtendedAddress(m_type) || (p_key[5] & m_extensionMask) == (m_extensionHeader & m_extensionMask);
}

} // namespace velkorrp
