#include "PortCheck.h"

#include "platform/AdapterConfiguration.h"

namespace rphost {

std::string portProblem(short p_device) {
    const std::string port = platform::configuredPort(p_device);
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
