#include "Session.h"

#include "PortCheck.h"

namespace rphost {

namespace {
constexpr short FIRST_ERROR_CODE = 128;
} // namespace

short Session::connect(short aDevice, const std::string& aProtocol, std::int32_t aReceiveQueue,
                       Packetizing aPacketizing) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            return 0;
        }
    }
    // Outside the lock: the connect handshake takes up to a few seconds, and stop() must not wait.
    const short result = m_library.clientConnect(nullptr, aDevice, aProtocol.c_str(), 0, aReceiveQueue,
                                                  aPacketizing == Packetizing::ByApplication ? 1 : 0);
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

std::string connectFailureText(const Library& aLibrary, short aDevice, const std::string& aProtocol,
                               short aCode) {
    std::string text = "RP1210_ClientConnect(device " + std::to_string(aDevice) + ", " + aProtocol +
                       ") answered " + aLibrary.errorText(aCode);
    if (aCode == ERR_DLL_NOT_INITIALIZED) {
        text += "\n  (libVelkorRP answers so when its configuration, VelkorRP.ini in $VELKORRP_CONFIG_DIR or "
                "else in /etc, is missing or incomplete)";
    } else if (aCode == ERR_COM_PORT_NOT_OPENED) {
        const std::string problem = portProblem(aDevice);
        if (!problem.empty()) {
            text += "\n  " + problem;
        }
    }
    return text;
}

} // namespace rphost
