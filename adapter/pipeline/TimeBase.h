#pragma once

#include <cstdint>

namespace velkorrp {

// Millisecond tick count taken once when the library is loaded, after the configuration was read;
// every message timestamp counts from it. Set once, before any client exists.
extern std::uint32_t g_timeBase;

} // namespace velkorrp
