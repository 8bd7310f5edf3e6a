#include "platform/PipeWriter.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<PipeWriter> PipeWriter::open(const std::string& p_path, std::string& p_error) {
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<PipeWriter> writer(new PipeWriter);
    if (pipe2(writer->m_cancel, O_CLOEXEC) != 0) {
        p_error = std::strerror(errno);
        return nullptr;
    }
    do {
        // Blocks until the reader opens its end.
        writer->m_fd = ::open(p_path.c_str(), O_WRONLY | O_CLOEXEC);
    } while (writer->m_fd < 0 && errno == EINTR);
    if (writer->m_fd < 0) {
        p_error = p_path + ": " + std::strerror(errno);
        return nullptr;
    }
    return writer;
}

PipeWriter::~PipeWriter() {
    for (const int fd : {m_fd, m_cancel[0], m_cancel[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool PipeWriter::write(std::span<const std::uint8_t> p_bytes) {
    while (!p_bytes.empty()) {
        const ssize_t written = ::write(m_fd, p_bytes.data(), p_bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            m_readerGone = errno == EPIPE;
            m_error = std::strerror(errno);
            return false;
        }
        p_bytes = p_bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool PipeWriter::waitForReaderGone() {
    // A pipe's writing end reports POLLERR once the last reader has closed; nothing is asked for it.
    pollfd watched[] = {{m_fd, 0, 0}, {m_cancel[0], POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (watched[1].revents != 0) {
            return false;
        }
        if ((watched[0].revents & (POLLERR | POLLHUP)) != 0) {
            return true;
        }
    }
}

void PipeWriter::cancelWait() {
    const char wake = 1;
    // The pipe is never read: one byte stays and ends every later wait too.
    while (::write(m_cancel[1], &wake, 1) < 0 && errno == EINTR) {
    }
}

} // namespace platform
