#include "Stamps.h"

#include <chrono>

namespace rphost {

namespace {
constexpr std::int64_t STAMP_RANGE = std::int64_t{1} << 32;
constexpr std::uint32_t HALF_RANGE = 0x80000000U;
} // namespace

std::int64_t StampClock::wallTime(std::uint32_t p_stamp, std::int64_t p_now) {
    if (!m_origin) {
        m_origin = p_now - std::int64_t{p_stamp} * m_unit;
    } else if (p_stamp < m_last && m_last - p_stamp > HALF_RANGE) {
        ++m_wraps; // the counter passed 2^32; a small step back is only reordering
    }
    m_last = p_stamp;
    return *m_origin + (m_wraps * STAMP_RANGE + p_stamp) * m_unit;
}

std::int64_t wallClockNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace rphost
