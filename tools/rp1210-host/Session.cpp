#include "Session.h"

#include "PortCheck.h"
#include "platform/AdapterConfiguration.h"

namespace rphost {

namespace {
constexpr short FIRST_ERROR_CODE = 128;
// A failed connect has no client id; for an id that is not connected the library describes the
// process's last failed connect.
constexpr short NO_CLIENT = -1;
} // namespace

short Session::connect(short p_device, const std::string& p_protocol, std::int32_t p_receiveQueue,
                       Packetizing p_packetizing) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return 0;
        }
    }
    // Outside the lock: the connect handshake takes up to a few seconds, and stop() must not wait.
    const short result = m_library.clientConnect(nullptr, p_device, p_protocol.c_str(), 0, p_receiveQueue,
                                                 p_packetizing == Packetizing::ByApplication ? 1 : 0);
    if (result < 0 || result >= FIRST_ERROR_CODE) {
        return result;
    }
    std::lock_guard lock(m_mutex);
    m_client = result;
    if (m_stopping) {
        m_library.clientDisconnect(result);
    } else {
        m_connected = true;
    }
    return 0;
}

void Session::stop() {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    if (m_connected) {
        m_library.clientDisconnect(m_client);
        m_connected = false;
    }
}

bool Session::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

std::string connectFailureText(const Library& p_library, short p_device, const std::string& p_protocol,
                               short p_code) {
    std::string text = "RP1210_ClientConnect(device " + std::to_string(p_device) + ", " + p_protocol +
                       ") answered " + p_library.errorText(p_code);
    const std::string sentence = p_library.lastErrorText(p_code, NO_CLIENT);
    if (!sentence.empty() && p_library.errorText(p_code) != std::to_string(p_code) + " " + sentence) {
        text += "\n  " + sentence;
    }
    const std::string path = platform::adapterConfigurationPath();
    if (p_code == ERR_DLL_NOT_INITIALIZED) {
        const std::string problem = platform::configurationProblem(path);
        text += "\n  (libVelkorRP answers so when its configuration is missing or incomplete: it read " +
                path + (problem.empty() ? ", which has every key it requires)" : ", which " + problem + ")");
    } else if (p_code == ERR_INVALID_DEVICE || p_code == ERR_INVALID_PROTOCOL) {
        text += "\n  (" + path + " offers " + platform::offeredDevices(platform::configuredDevices()) + ")";
    } else if (p_code == ERR_COM_PORT_NOT_OPENED) {
        const std::string problem = portProblem(p_device);
        if (!problem.empty()) {
            text += "\n  " + problem;
        }
    }
    return text;
}

} // namespace rphost
