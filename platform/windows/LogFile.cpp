#include "platform/LogFile.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace platform {

namespace {

// "C:\..." or "\\server\share\...", but no device namespace ("\\.\", "\\?\").
bool isAbsolute(const std::string& p_path) {
    if (p_path.size() >= 3 && std::isalpha(static_cast<unsigned char>(p_path[0])) != 0 && p_path[1] == ':' &&
        (p_path[2] == '\\' || p_path[2] == '/')) {
        return true;
    }
    return p_path.size() >= 3 && p_path[0] == '\\' && p_path[1] == '\\' && p_path[2] != '.' &&
           p_path[2] != '?';
}

// A last component that Windows takes for a device in any folder: CON, NUL, COM1, LPT1.txt, ...
bool namesDevice(const std::string& p_path) {
    const std::size_t slash = p_path.find_last_of("\\/");
    std::string name = p_path.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == ' ' || name.back() == ':')) {
        name.pop_back();
    }
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char p_c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(p_c))); });
    static constexpr std::array<std::string_view, 6> fixed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(fixed.begin(), fixed.end(), name) != fixed.end()) {
        return true;
    }
    return name.size() == 4 && (name.starts_with("COM") || name.starts_with("LPT")) &&
           std::isdigit(static_cast<unsigned char>(name[3])) != 0;
}

} // namespace

std::unique_ptr<LogFile> LogFile::open(const std::string& p_path, bool p_append) {
    if (!isAbsolute(p_path) || namesDevice(p_path)) {
        return nullptr;
    }
    // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link is opened as itself, and refused below, instead of
    // being followed.
    const HANDLE handle = CreateFileA(p_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    std::unique_ptr<LogFile> file(new LogFile);
    file->m_file = handle;
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return nullptr;
    }
    if (!p_append) {
        if (!file->clear()) {
            return nullptr;
        }
        return file;
    }
    if (SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END) == 0) {
        return nullptr;
    }
    return file;
}

LogFile::~LogFile() {
    if (m_file != nullptr) {
        CloseHandle(m_file);
    }
}

bool LogFile::write(std::string_view p_text) {
    // At the end as it is now: another process may log to the same file.
    if (SetFilePointerEx(m_file, LARGE_INTEGER{}, nullptr, FILE_END) == 0) {
        return false;
    }
    while (!p_text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(p_text.size(), 1u << 20));
        if (WriteFile(m_file, p_text.data(), chunk, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        p_text.remove_prefix(written);
    }
    return true;
}

bool LogFile::clear() {
    return SetFilePointerEx(m_file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(m_file) != 0;
}

std::uint64_t LogFile::size() const {
    LARGE_INTEGER size{};
    // Unknown: taken as full, so that the log starts again rather than grow.
    return GetFileSizeEx(m_file, &size) != 0 ? static_cast<std::uint64_t>(size.QuadPart) : UINT64_MAX;
}

} // namespace platform
