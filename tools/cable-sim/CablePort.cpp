#include "CablePort.h"

#include "errors/ResourceFailure.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace cablesim {

namespace {

[[noreturn]] void failSystem(const char* p_file, std::uint32_t p_line, const std::string& p_what) {
    const std::string text = p_what + ": " + std::strerror(errno);
    ResourceFailure error(p_file, p_line, text.c_str(), NO_ERROR_CODE);
    throw error;
}

void closeQuietly(int& p_fd) {
    if (p_fd >= 0) {
        ::close(p_fd);
        p_fd = -1;
    }
}

void makeRaw(int p_fd) {
    termios settings{};
    if (::tcgetattr(p_fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcsetattr(p_fd, TCSANOW, &settings);
    }
}

} // namespace

// One plugged-in pseudo-terminal pair. The cable keeps its own descriptor on the slave so that the
// master never sees a hang-up when the host closes and reopens the port; that descriptor is raw,
// so nothing is echoed back before the host sets its own line settings.
struct CablePort::Pty {
    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1}; // written once to make the reader and a blocked writer let go
    std::string slavePath;

    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) {
            failSystem(__FILE__, __LINE__, "posix_openpt");
        }
        char name[128] = {};
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
            const int saved = errno;
            release();
            errno = saved;
            failSystem(__FILE__, __LINE__, "pseudo-terminal setup");
        }
        slavePath = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (slave < 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            const int saved = errno;
            release();
            errno = saved;
            failSystem(__FILE__, __LINE__, "pseudo-terminal slave");
        }
        makeRaw(slave);
    }
    ~Pty() { release(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void release() {
        closeQuietly(master);
        closeQuietly(slave);
        closeQuietly(wake[0]);
        closeQuietly(wake[1]);
    }
    void signal() const {
        const std::uint8_t byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
    }
};

CablePort::CablePort(std::string p_linkPath, Listener p_listener)
    : m_linkPath(std::move(p_linkPath)), m_listener(std::move(p_listener)) {}

CablePort::~CablePort() {
    close();
    removeLink();
}

void CablePort::open() {
    std::lock_guard plug(m_plugMutex);
    if (m_plugged) {
        return;
    }
    auto pty = std::make_unique<Pty>();
    Pty& opened = *pty;
    if (!m_linkPath.empty()) {
        pointLink(opened.slavePath);
    }
    m_listener.plugging();
    {
        std::lock_guard lock(m_writeMutex);
        m_pty = std::move(pty);
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_slavePath = opened.slavePath;
    }
    m_plugged = true;
    m_stateChanged.notify_all();
    m_reader = std::thread([this, &opened] { readLoop(opened); });
}

void CablePort::close() {
    std::lock_guard plug(m_plugMutex);
    if (!m_plugged.exchange(false)) {
        return;
    }
    // The stable name goes first, as the system removes a pulled adapter's name: once the pty is
    // closed its number is free for any other pty, and the name must not lead a host to that one.
    removeLink();
    {
        std::lock_guard lock(m_stateMutex);
        m_slavePath.clear();
    }
    m_stateChanged.notify_all();
    // The writer may sit in poll() holding m_writeMutex: the wake pipe lets it (and the reader) go.
    // m_pty changes only under m_plugMutex, which this holds, so it is read here without m_writeMutex.
    m_pty->signal();
    m_reader.join();
    m_listener.unplugged();
    std::lock_guard lock(m_writeMutex);
    m_pty.reset();
}

void CablePort::pointLink(const std::string& p_target) {
    const std::string temporary = m_linkPath + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(p_target.c_str(), temporary.c_str()) != 0) {
        failSystem(__FILE__, __LINE__, "symlink " + temporary);
    }
    if (::rename(temporary.c_str(), m_linkPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        failSystem(__FILE__, __LINE__, "rename to " + m_linkPath);
    }
}

void CablePort::removeLink() {
    struct stat info {};
    if (!m_linkPath.empty() && ::lstat(m_linkPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        ::unlink(m_linkPath.c_str());
    }
}

std::string CablePort::slavePath() const {
    std::lock_guard lock(m_stateMutex);
    return m_slavePath;
}

void CablePort::setReading(bool p_reading) {
    {
        std::lock_guard lock(m_stateMutex);
        m_reading = p_reading;
    }
    m_stateChanged.notify_all();
    // A reader already waiting in poll() takes what is there once more and then stops.
}

void CablePort::readLoop(Pty& p_pty) {
    FrameAssembler assembler;
    std::uint64_t droppedSeen = 0;
    std::uint8_t buffer[512];
    for (;;) {
        {
            // A cable that stopped reading leaves the host's bytes on the line until it reads again.
            std::unique_lock lock(m_stateMutex);
            m_stateChanged.wait(lock, [this] { return m_reading || !m_plugged.load(); });
            if (!m_plugged.load()) {
                return;
            }
        }
        pollfd fds[2] = {{p_pty.wake[0], POLLIN, 0}, {p_pty.master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Not expected while the cable holds the slave; wait for the unplug, never spin.
                pollfd wakeOnly{p_pty.wake[0], POLLIN, 0};
                while (::poll(&wakeOnly, 1, -1) < 0 && errno == EINTR) {
                }
                return;
            }
            continue;
        }
        const ssize_t got = ::read(p_pty.master, buffer, sizeof buffer);
        if (got <= 0) {
            continue; // EAGAIN or EINTR; a persistent error shows as POLLERR above
        }
        for (ssize_t i = 0; i < got; ++i) {
            std::optional<LinkFrame> frame = assembler.push(buffer[i]);
            if (assembler.droppedFrames() != droppedSeen) {
                m_listener.dropped(assembler.droppedFrames() - droppedSeen);
                droppedSeen = assembler.droppedFrames();
            }
            if (frame) {
                m_listener.frame(std::move(*frame));
            }
        }
    }
}

bool CablePort::write(const std::uint8_t* p_data, std::size_t p_size) {
    std::lock_guard lock(m_writeMutex);
    if (!m_pty || !m_plugged) {
        return false;
    }
    std::size_t done = 0;
    while (done < p_size) {
        const ssize_t written = ::write(m_pty->master, p_data + done, p_size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        // The pty is full until the host reads: wait for room, or for an unplug.
        pollfd fds[2] = {{m_pty->master, POLLOUT, 0}, {m_pty->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace cablesim
