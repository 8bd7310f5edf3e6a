#pragma once

// The simulated cable as the end-to-end tests see it: on Linux the simulator in the test's own
// process; on Windows (under Wine) the same simulator in the Linux program velkor-cable-sim --serve,
// driven with the same calls. Both name their port as the library's configuration names it.

#ifdef _WIN32
#include "windows/RemoteCable.h"
#else
#include "CableSimulator.h"
#endif

namespace e2e {

#ifdef _WIN32
using Cable = RemoteCable;
// A port name that no cable carries.
inline constexpr const char* MISSING_PORT = "COM39";
#else
using Cable = cablesim::CableSimulator;
inline constexpr const char* MISSING_PORT = "/nonexistent/velkor-port";
#endif

} // namespace e2e
