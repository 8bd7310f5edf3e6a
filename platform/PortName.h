#pragma once

#include <optional>
#include <string_view>

namespace platform {

// The port names of a configuration that are no path: "COMn", as Windows spells its serial ports,
// in any letter case, n from 1 to 9999 without a leading zero. Each system turns the number into its
// own device (SerialLine::devicePath); the reading of the name is the same everywhere.

// n for "COMn"; empty for every other name.
std::optional<unsigned> comPortNumber(std::string_view p_name);

// Why SerialLine::open refuses a name that is neither a path nor "COMn".
inline constexpr const char* NOT_A_PORT_NAME = "not a port name";

} // namespace platform
