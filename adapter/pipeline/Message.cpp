#include "adapter/pipeline/Message.h"

#include "adapter/pipeline/TimeBase.h"
#include "platform/Clock.h"

#include <algorithm>

namespace velkorrp {

namespace {
constexpr std::size_t TIMESTAMP_SIZE = 4;
}

Message::Message(std::int32_t p_type) : m_type(p_type) {}

Message::Message(std::int32_t p_type, const std::vector<std::uint8_t>& p_bytes)
    : m_type(p_type), m_data(p_bytes) {}

Message::Message(std::int32_t p_type, const std::uint8_t* p_data, std::int32_t p_length) : m_type(p_type) {
    if (p_data != nullptr && p_length > 0) {
        m_data.assign(p_data, p_data + p_length);
    }
}

Message::~Message() = default;

std::int32_t Message::copyTo(std::uint8_t* p_data) const {
    std::copy(m_data.begin(), m_data.end(), p_data);
    return size();
}

std::uint32_t Message::millisecondsNow() {
    return platform::tickCount() - g_timeBase;
}

void Message::stampTime(std::uint32_t p_milliseconds) {
    const std::uint32_t t = p_milliseconds;
    if (!m_hasTimestamp) {
        m_data.insert(m_data.begin(), TIMESTAMP_SIZE, 0);
        m_hasTimestamp = true;
    }
    m_data[0] = static_cast<std::uint8_t>(t >> 24);
    m_data[1] = static_cast<std::uint8_t>(t >> 16);
    m_data[2] = static_cast<std::uint8_t>(t >> 8);
    m_data[3] = static_cast<std::uint8_t>(t);
}

void Message::setEchoByte(std::uint8_t p_value) {
    const std::size_t position = m_hasTimestamp ? TIMESTAMP_SIZE : 0;
    if (!m_hasEchoByte) {
        m_data.insert(m_data.begin() + static_cast<std::ptrdiff_t>(position), p_value);
        m_hasEchoByte = true;
    }
    m_data[position] = p_value;
}

bool Message::isAllZero() const {
    return std::all_of(m_data.begin(), m_data.end(), [](std::uint8_t p_byte) { return p_byte == 0; });
}

bool Message::matchesMasked(std::span<const std::uint8_t> p_pattern,
                            std::span<const std::uint8_t> p_mask) const {
    // A mask shorter than the pattern cannot say which positions to ignore: no match.
    if (m_data.size() != p_pattern.size() || p_mask.size() < p_pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < m_data.size(); ++i) {
        if (m_data[i] != p_pattern[i] && p_mask[i] == 1) {
            return false;
        }
    }
    return true;
}

} // namespace velkorrp
