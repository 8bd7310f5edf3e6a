#include "platform/IniFile.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

IniFile IniFile::load(const std::string& p_path) {
    IniFile file;
    // Only a regular file is read: a directory, a pipe or a device such as /dev/zero is not a file
    // of settings, and reading one could block or never end. What the path names is looked at on
    // the open descriptor, not on the path before opening it: the path may change in between, and
    // opening a pipe to read waits for a writer, so the open itself must not wait (O_NONBLOCK, which
    // changes nothing for a regular file).
    const int handle = ::open(p_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) {
        return file;
    }
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uintmax_t>(info.st_size) > MAX_FILE_SIZE) {
        ::close(handle);
        return file;
    }
    // Read to the end, stopping once past the cap: a file that grew beyond it after the look at its
    // size is refused all the same.
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 16384> chunk{};
    bool failed = false;
    while (text.size() <= MAX_FILE_SIZE) {
        const ssize_t got = ::read(handle, chunk.data(), chunk.size());
        if (got > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(handle);
    if (failed || text.size() > MAX_FILE_SIZE) {
        return file;
    }
    file.parse(text);
    file.m_loaded = true;
    return file;
}

std::string IniFile::configurationPath(const std::string& p_fileName) {
    const char* directory = std::getenv("VELKORRP_CONFIG_DIR");
    std::string path = (directory != nullptr && *directory != '\0') ? directory : "/etc";
    if (path.back() != '/') {
        path += '/';
    }
    return path + p_fileName;
}

} // namespace platform
