#include "adapter/link/FrameAssembler.h"

#include "adapter/link/LinkFrame.h"

namespace velkorrp {

namespace {

// The longest frame body: 255 payload bytes and their 37 group bytes.
constexpr std::size_t MAX_BODY =
    LinkFrame::MAX_PAYLOAD_LENGTH + LinkFrame::groupCount(LinkFrame::MAX_PAYLOAD_LENGTH);

} // namespace

FrameAssembler::FrameAssembler() {
    m_bytes.reserve(MAX_BODY);
    m_frame.payload.reserve(LinkFrame::MAX_PAYLOAD_LENGTH);
    reset();
}

void FrameAssembler::reset() {
    m_bytes.clear();
    m_need = LinkFrame::FIXED_FRAME_LENGTH;
    m_hunting = true;
    m_expectingLength = false;
}

bool FrameAssembler::push(std::uint8_t p_byte) {
    if (p_byte >= LinkFrame::START_BIT) {
        // A start byte begins a new frame, also in the middle of one, which is then abandoned.
        m_bytes.clear();
        m_hunting = false;
        if (p_byte >= LinkFrame::TYPED_START) {
            m_type = static_cast<std::uint8_t>((p_byte >> 1) & 0x1F);
            m_need = static_cast<std::size_t>(p_byte & 1U) << 7;
            m_expectingLength = true;
        } else {
            // A fixed frame's start byte is its first group byte. It also ends the wait for a length
            // byte of a typed frame cut off after its header, so the next byte is not taken as a length.
            m_type = CABLE_FRAME;
            m_need = LinkFrame::FIXED_FRAME_LENGTH;
            m_groupCount = 2;
            m_expectingLength = false;
            m_bytes.push_back(p_byte);
        }
    } else if (m_hunting) {
        return false;
    } else if (m_expectingLength) {
        const std::size_t length = m_need + p_byte;
        m_groupCount = LinkFrame::groupCount(length);
        m_need = length + m_groupCount;
        m_expectingLength = false;
    } else {
        m_bytes.push_back(p_byte);
    }

    if (m_expectingLength || m_bytes.size() < m_need) {
        return false;
    }
    const bool unpacked = LinkFrame::unpackPayload(m_groupCount, m_bytes, m_frame.payload);
    m_frame.type = m_type;
    reset();
    return unpacked;
}

} // namespace velkorrp
