#include "selftest/core/FailureReasons.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/Texts.h"

#include "VelkorRP.h"
#include "platform/AdapterConfiguration.h"

namespace selftest {

bool isConfigurationFault(std::int16_t p_code) {
    return p_code == ERR_DLL_NOT_INITIALIZED || p_code == ERR_INVALID_DEVICE ||
           p_code == ERR_INVALID_PROTOCOL || p_code == ERR_COM_PORT_NOT_OPENED;
}

std::vector<std::string> failureReasons(const AdapterLibrary& p_adapter, std::int16_t p_code, int p_comPort) {
    if (p_code == ERR_DEVICE_IN_USE) {
        return {texts::libraryAnswer(p_code, p_adapter.errorText(p_code))};
    }
    if (!isConfigurationFault(p_code)) {
        return {};
    }
    std::vector<std::string> reasons{texts::libraryAnswer(p_code, p_adapter.errorText(p_code))};
    const std::string path = platform::adapterConfigurationPath();
    if (p_code == ERR_DLL_NOT_INITIALIZED) {
        const std::string problem = platform::configurationProblem(path);
        if (!problem.empty()) {
            reasons.push_back(texts::configurationReason(path, problem));
        }
    } else if (p_code == ERR_INVALID_DEVICE || p_code == ERR_INVALID_PROTOCOL) {
        reasons.push_back(texts::configurationReason(
            path, "offers " + platform::offeredDevices(platform::configuredDevices())));
    } else {
        const std::string port = platform::configuredPort(static_cast<short>(p_comPort));
        const std::string problem = port.empty() ? std::string() : platform::portProblem(port);
        if (!problem.empty()) {
            reasons.push_back(texts::portReason(p_comPort, problem));
            if (platform::isPermissionProblem(problem)) {
                reasons.push_back(texts::PORT_PERMISSION_ADVICE);
            }
        }
    }
    return reasons;
}

} // namespace selftest
