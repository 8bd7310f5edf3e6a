#pragma once

// Stand-in until the library's process-wide objects (LibraryGlobals.h) are merged; it declares the
// same g_timeBase and goes away then.

#include <cstdint>

namespace velkorrp {

// Tick count (platform::tickCount) taken once at load, after the configuration was read; every
// message timestamp counts milliseconds from it.
extern std::uint32_t g_timeBase;

} // namespace velkorrp
