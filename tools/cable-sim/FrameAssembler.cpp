#include "FrameAssembler.h"

namespace cablesim {

void FrameAssembler::reset() {
    m_wire.clear();
    m_hunting = true;
    m_expectLength = false;
}

std::optional<LinkFrame> FrameAssembler::push(std::uint8_t p_byte) {
    if (p_byte >= 0x80) {
        if (!m_hunting) {
            ++m_dropped; // a new start byte abandons the frame in progress
        }
        m_wire.assign(1, p_byte);
        m_hunting = false;
        if (p_byte >= 0xC0) {
            m_type = static_cast<std::uint8_t>((p_byte >> 1) & 0x1F);
            m_expectLength = true;
            m_bodyStart = 2;
            return std::nullopt;
        }
        // Fixed frame: the start byte is its first group byte (bit 7 is framing, not data).
        m_type = CABLE_FRAME;
        m_expectLength = false;
        m_bodyStart = 0;
        m_groups = 2;
        m_need = FIXED_FRAME_LENGTH;
        return std::nullopt;
    }
    if (m_hunting) {
        return std::nullopt;
    }
    m_wire.push_back(p_byte);
    if (m_expectLength) {
        m_expectLength = false;
        const std::size_t length = ((static_cast<std::size_t>(m_wire[0]) & 1U) << 7) | p_byte;
        m_groups = (length + 6) / 7;
        m_need = m_groups + length;
        if (length == 0) {
            ++m_dropped;
            reset();
        }
        return std::nullopt;
    }
    if (m_wire.size() - m_bodyStart < m_need) {
        return std::nullopt;
    }
    Bytes body(m_wire.begin() + static_cast<std::ptrdiff_t>(m_bodyStart), m_wire.end());
    if (m_bodyStart == 0) {
        body[0] = static_cast<std::uint8_t>(body[0] & 0x7F);
    }
    std::optional<Bytes> payload = unpackPayload(m_groups, body);
    LinkFrame frame{m_type, payload ? std::move(*payload) : Bytes{}, std::move(m_wire)};
    reset();
    if (!payload) {
        ++m_dropped;
        return std::nullopt;
    }
    return frame;
}

} // namespace cablesim
