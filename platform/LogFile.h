#pragma once

// A text file the library appends its debug log to. Its path comes from the configuration, so it is
// opened with care: only a plain file is written (never a device, a pipe or, on Linux, a file of
// another user), a symbolic link is not followed, and a file the log creates is readable and
// writable by its owner only (Linux: mode 0600; Windows: the folder's permissions apply).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class LogFile {
public:
    // Opens p_path, an absolute path, creating the file when it is not there; p_append false empties
    // a file that is. Null when the path is relative or the file cannot be opened as above.
    static std::unique_ptr<LogFile> open(const std::string& p_path, bool p_append);

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // The file's size in bytes, as the system has it: another process that logs to the same file
    // counts too.
    std::uint64_t size() const;
    // Appends p_text; false when the write failed (the file may then hold part of it).
    bool write(std::string_view p_text);
    // Empties the file; further writes start at its beginning.
    bool clear();

private:
    LogFile() = default;

#if defined(_WIN32)
    void* m_file = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace platform
