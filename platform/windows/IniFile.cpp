#include "platform/IniFile.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

// The variable as the process has it now. GetEnvironmentVariableA, not getenv: the C runtime keeps
// its own copy of the environment, taken when the program started, so a host that sets the variable
// with SetEnvironmentVariable before it loads the library would not be heard through getenv.
std::string environmentValue(const char* p_name) {
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetEnvironmentVariableA(p_name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            return std::string(buffer.data(), length); // 0: not set (or set to the empty text)
        }
        buffer.resize(length); // length counts the NUL when the buffer was too small
    }
}

// The Windows directory (C:\Windows), where RP1210 libraries keep their vendor files.
std::string windowsDirectory() {
    std::vector<char> buffer(MAX_PATH + 1);
    for (;;) {
        const UINT length = GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0) {
            return "C:\\Windows";
        }
        if (length < buffer.size()) {
            return std::string(buffer.data(), length);
        }
        buffer.resize(length);
    }
}

} // namespace

std::string IniFile::configurationPath(const std::string& p_fileName) {
    std::string path = environmentValue("VELKORRP_CONFIG_DIR");
    if (path.empty()) {
        path = windowsDirectory();
    }
    if (path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    return path + p_fileName;
}

} // namespace platform
