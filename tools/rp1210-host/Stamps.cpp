#include "Stamps.h"

#include <chrono>

namespace rphost {

namespace {
constexpr std::int64_t STAMP_RANGE = std::int64_t{1} << 32;
constexpr std::uint32_t HALF_RANGE = 0x80000000U;
} // namespace

std::int64_t StampClock::wallTime(std::uint32_t aStamp, std::int64_t aNow) {
    if (!m_origin) {
        m_origin = aNow - std::int64_t{aStamp} * m_unit;
    } else if (aStamp < m_last && m_last - aStamp > HALF_RANGE) {
        ++m_wraps; // the counter passed 2^32; a small step back is only reordering
    }
    m_last = aStamp;
    return *m_origin + (m_wraps * STAMP_RANGE + aStamp) * m_unit;
}

std::uint32_t stampOf(std::span<const std::uint8_t> aMessage) {
    return std::uint32_t{aMessage[0]} << 24 | std::uint32_t{aMessage[1]} << 16 |
           std::uint32_t{aMessage[2]} << 8 | aMessage[3];
}

std::int64_t wallClockNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace rphost
