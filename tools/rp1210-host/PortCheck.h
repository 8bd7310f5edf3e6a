#pragma once

// Why a port cannot be opened, for the user.
//
// A library that cannot open its port answers connect with 194 and nothing more. For our library the
// tools look for themselves: they read the port that VelkorRP.ini names for the device (the first
// DeviceParams item) and open it through the platform's serial line, as the library does, which says
// why not in the system's words.
// The commonest cause on Linux is a user outside the group that owns serial ports (dialout); the text
// then says how to join it.

#include <string>

namespace rphost {

// "/dev/ttyUSB0: Permission denied; ..." for the port of p_device in our configuration; empty when the
// configuration names no port for the device or the port opens now.
std::string portProblem(short p_device);

// The advice for a port the user may not open.
inline constexpr const char* DIALOUT_ADVICE =
    "serial ports belong to the group dialout: join it with `sudo adduser $USER dialout`, then log in again";

} // namespace rphost
