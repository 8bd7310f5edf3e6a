#include "platform/IniFile.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <system_error>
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

IniFile IniFile::load(const std::string& p_path) {
    IniFile file;
    std::error_code error;
    // Only a regular file is read: a directory, a pipe or a device such as /dev/zero is not a file
    // of settings, and reading one could block or never end.
    if (!std::filesystem::is_regular_file(p_path, error) || error) {
        return file;
    }
    const std::uintmax_t size = std::filesystem::file_size(p_path, error);
    if (error || size > MAX_FILE_SIZE) {
        return file;
    }
    std::ifstream in(p_path, std::ios::binary);
    if (!in) {
        return file;
    }
    // Read at most one byte more than allowed, so that a file that grew meanwhile is still refused.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) {
        return file;
    }
    const auto count = static_cast<std::uintmax_t>(in.gcount());
    if (count > MAX_FILE_SIZE) {
        return file;
    }
    text.resize(static_cast<std::size_t>(count));
    file.parse(text);
    file.m_loaded = true;
    return file;
}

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
