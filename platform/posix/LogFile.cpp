#include "platform/LogFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<LogFile> LogFile::open(const std::string& p_path, bool p_append) {
    if (p_path.empty() || p_path.front() != '/') {
        return nullptr;
    }
    std::unique_ptr<LogFile> file(new LogFile);
    // O_NOFOLLOW: a symbolic link put where the log goes (in a shared folder such as /var/tmp) would
    // make the library write wherever it points. O_NONBLOCK: opening a FIFO must not wait for a
    // reader; the checks below refuse it anyway.
    do {
        file->m_fd =
            ::open(p_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                   S_IRUSR | S_IWUSR);
    } while (file->m_fd < 0 && errno == EINTR);
    if (file->m_fd < 0) {
        return nullptr;
    }
    // Only a plain file of this user: not a device, and not a file someone else left there for us to
    // fill (checked on the open descriptor, so nothing can be swapped in between).
    struct stat status {};
    if (::fstat(file->m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        return nullptr;
    }
    if (!p_append && ::ftruncate(file->m_fd, 0) != 0) {
        return nullptr;
    }
    return file;
}

LogFile::~LogFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool LogFile::write(std::string_view p_text) {
    while (!p_text.empty()) {
        const ssize_t written = ::write(m_fd, p_text.data(), p_text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        p_text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool LogFile::clear() {
    return ::ftruncate(m_fd, 0) == 0;
}

std::uint64_t LogFile::size() const {
    struct stat status {};
    // Unknown: taken as full, so that the log starts again rather than grow.
    return ::fstat(m_fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : UINT64_MAX;
}

} // namespace platform
