#pragma once

// Time stamps of read messages on the wall clock.
//
// Every RP1210 read message starts with a 4-byte big-endian time stamp (ReadLayout.h reads it), counted
// in the library's own unit (ours: milliseconds since it was loaded) and wrapping at 2^32. The first
// stamp seen is taken to be the moment it was read; every later one keeps its distance to the first, so the spacing of the
// messages is that of their arrival at the library, not that of the reads.

#include "ReadLayout.h"

#include <cstdint>
#include <optional>
#include <span>

namespace rphost {

class StampClock {
public:
    explicit StampClock(std::uint32_t p_microsecondsPerUnit = 1000) : m_unit(p_microsecondsPerUnit) {}

    // Microseconds since 1970 for p_stamp, read at p_now (microseconds since 1970).
    std::int64_t wallTime(std::uint32_t p_stamp, std::int64_t p_now);

private:
    std::uint32_t m_unit;
    std::optional<std::int64_t> m_origin; // wall time of stamp 0 (of the first wrap)
    std::uint32_t m_last = 0;
    std::int64_t m_wraps = 0;
};

// Microseconds since 1970, now.
std::int64_t wallClockNow();

} // namespace rphost
