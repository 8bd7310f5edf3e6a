#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock, kept modulo 2^32 (wraps after about 49.7 days).
std::uint32_t tickCount();

} // namespace platform
