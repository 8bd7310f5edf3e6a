#include "Rp1210Library.h"

#include <cstdlib>
#include <filesystem>

namespace rphost {

namespace {

bool isPath(const std::string& p_name) {
    return p_name.find('/') != std::string::npos || p_name.find('\\') != std::string::npos;
}

std::string loadFailureText(const std::string& p_name) {
    if (!isPath(p_name)) {
        return "the RP1210 library " + p_name +
               " was not found where programs look for libraries; install it (Debian package "
               "libvelkorrp) or name the library's file with --library PATH";
    }
    std::error_code error;
    if (!std::filesystem::exists(p_name, error)) {
        return "the RP1210 library " + p_name + " does not exist";
    }
    return "the RP1210 library " + p_name +
           " could not be loaded (not a shared library for this machine, or a library it needs is "
           "missing)";
}

} // namespace

Library::Library(const std::string& p_name, LaterFunctions p_later) : m_name(p_name) {
    if (!m_library.open(p_name)) {
        throw LoadFailure(loadFailureText(p_name));
    }
    bind(clientConnect, "RP1210_ClientConnect");
    bind(clientDisconnect, "RP1210_ClientDisconnect");
    bind(sendMessage, "RP1210_SendMessage");
    bind(readMessage, "RP1210_ReadMessage");
    bind(sendCommand, "RP1210_SendCommand");
    bind(getErrorMsg, "RP1210_GetErrorMsg");
    bind(readVersion, "RP1210_ReadVersion");
    bind(getHardwareStatus, "RP1210_GetHardwareStatus");
    bindLater(readDetailedVersion, "RP1210_ReadDetailedVersion", p_later);
    bindLater(getLastErrorMsg, "RP1210_GetLastErrorMsg", p_later);
    bindLater(ioctl, "RP1210_Ioctl", p_later);
}

template <class F> void Library::bindLater(F& p_function, const char* p_symbol, LaterFunctions p_later) {
    if (p_later == LaterFunctions::Required) {
        bind(p_function, p_symbol);
        return;
    }
    void* address = m_library.symbol(p_symbol);
    p_function = address == nullptr ? nullptr : reinterpret_cast<F>(address);
}

template <class F> void Library::bind(F& p_function, const char* p_symbol) {
    void* address = m_library.symbol(p_symbol);
    if (address == nullptr) {
        throw LoadFailure(m_name + " is no RP1210 library: it does not export " + p_symbol);
    }
    p_function = reinterpret_cast<F>(address);
}

std::string Library::errorText(int p_code) const {
    const int code = std::abs(p_code);
    // RP1210 callers pass 80 bytes; the longest text of our library is 44 characters.
    char text[80] = {};
    if (code > 0x7FFF || getErrorMsg(static_cast<short>(code), text) != 0 || text[0] == '\0') {
        return "code " + std::to_string(code);
    }
    text[sizeof text - 1] = '\0';
    return std::to_string(code) + " " + text;
}

std::string Library::lastErrorText(int p_code, short p_client) const {
    const int code = std::abs(p_code);
    if (getLastErrorMsg == nullptr || code > 0x7FFF) {
        return {};
    }
    char text[80] = {};
    int subError = -1;
    if (getLastErrorMsg(static_cast<short>(code), &subError, text, p_client) != 0 || text[0] == '\0') {
        return {};
    }
    text[sizeof text - 1] = '\0';
    std::string sentence = text;
    if (subError != -1) {
        sentence += " (sub-error " + std::to_string(subError) + ")";
    }
    return sentence;
}

} // namespace rphost
