#include "PortCheck.h"

#include "platform/AdapterConfiguration.h"

namespace rphost {

namespace {

// The port of the device whose DeviceID is p_device, or empty.
std::string configuredPort(short p_device) {
    for (const platform::ConfiguredDevice& device : platform::configuredDevices()) {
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
    std::string text = platform::portProblem(port);
    if (platform::isPermissionProblem(text)) {
        text += std::string("; ") + DIALOUT_ADVICE;
    }
    return text;
}

} // namespace rphost
