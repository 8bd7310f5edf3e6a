#include "PortCheck.h"

#include "Configuration.h"
#include "platform/SerialLine.h"

#include <cerrno>
#include <cstring>

namespace rphost {

namespace {

// The port of the device whose DeviceID is p_device, or empty.
std::string configuredPort(short p_device) {
    for (const ConfiguredDevice& device : configuredDevices()) {
        if (device.id == p_device) {
            return device.port;
        }
    }
    return {};
}

} // namespace

std::string portProblem(short p_device) {
    const std::string port = configuredPort(p_device);
    if (port.empty()) {
        return {};
    }
    const std::string path = platform::SerialLine::devicePath(port);
    if (path.empty()) {
        return "the configured port " + port + " names no serial port (a path, or COM1 to COM9999)";
    }
    // Opened as the library opens it, and closed again at once.
    const platform::SerialLine::OpenResult opened = platform::SerialLine::open(port);
    if (opened.line) {
        return {};
    }
    std::string text = path + ": " + opened.reason;
    if (opened.reason == std::strerror(EACCES) || opened.reason == std::strerror(EPERM)) {
        text += std::string("; ") + DIALOUT_ADVICE;
    }
    return text;
}

} // namespace rphost
