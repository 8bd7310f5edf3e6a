#include "Library.h"

#include <cstdlib>
#include <filesystem>

namespace rphost {

namespace {

bool isPath(const std::string& aName) {
    return aName.find('/') != std::string::npos || aName.find('\\') != std::string::npos;
}

std::string loadFailureText(const std::string& aName) {
    if (!isPath(aName)) {
        return "the RP1210 library " + aName +
               " was not found where programs look for libraries; install it (Debian package "
               "libvelkorrp) or name the library's file with --library PATH";
    }
    std::error_code error;
    if (!std::filesystem::exists(aName, error)) {
        return "the RP1210 library " + aName + " does not exist";
    }
    return "the RP1210 library " + aName +
           " could not be loaded (not a shared library for this machine, or a library it needs is "
           "missing)";
}

} // namespace

Library::Library(const std::string& aName) : m_name(aName) {
    if (!m_library.open(aName)) {
        throw LoadFailure(loadFailureText(aName));
    }
    bind(clientConnect, "RP1210_ClientConnect");
    bind(clientDisconnect, "RP1210_ClientDisconnect");
    bind(sendMessage, "RP1210_SendMessage");
    bind(readMessage, "RP1210_ReadMessage");
    bind(sendCommand, "RP1210_SendCommand");
    bind(getErrorMsg, "RP1210_GetErrorMsg");
}

template <class F> void Library::bind(F& aFunction, const char* aSymbol) {
    void* address = m_library.symbol(aSymbol);
    if (address == nullptr) {
        throw LoadFailure(m_name + " is no RP1210 library: it does not export " + aSymbol);
    }
    aFunction = reinterpret_cast<F>(address);
}

std::string Library::errorText(int aCode) const {
    const int code = std::abs(aCode);
    // RP1210 callers pass 80 bytes; the longest text of our library is 44 characters.
    char text[80] = {};
    if (code > 0x7FFF || getErrorMsg(static_cast<short>(code), text) != 0 || text[0] == '\0') {
        return "code " + std::to_string(code);
    }
    text[sizeof text - 1] = '\0';
    return std::to_string(code) + " " + text;
}

} // namespace rphost
