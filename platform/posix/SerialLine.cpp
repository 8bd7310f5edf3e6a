#include "platform/SerialLine.h"

#include "platform/PortName.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr speed_t LINE_SPEED = B115200;

int pollTimeout(SerialLine::Clock::time_point p_deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(p_deadline - SerialLine::Clock::now()).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, std::numeric_limits<int>::max()));
}

bool wouldBlock(int p_error) {
    return p_error == EAGAIN || p_error == EWOULDBLOCK;
}

std::string reasonOf(int p_error) {
    return std::strerror(p_error);
}

// Raw binary line at 115200 baud, 8N1, no flow control. The descriptor is non-blocking and waits are
// done with poll(); VMIN 1 makes a read of an empty line fail with EAGAIN (with VMIN 0 it would
// return 0, which here means the line hung up).
bool configure(int p_handle) {
    termios settings{};
    if (::tcgetattr(p_handle, &settings) != 0) {
        return false;
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= static_cast<tcflag_t>(CLOCAL | CREAD);
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | PARODD | CSIZE);
    settings.c_cflag |= static_cast<tcflag_t>(CS8);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, LINE_SPEED) != 0 || ::cfsetospeed(&settings, LINE_SPEED) != 0 ||
        ::tcsetattr(p_handle, TCSANOW, &settings) != 0) {
        return false;
    }
    // DTR and RTS on while the port is open; a pseudo-terminal has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    return ::ioctl(p_handle, TIOCMBIS, &lines) == 0 || errno == ENOTTY || errno == EINVAL;
}

// A terminal device driven through termios, with a pipe whose read end wakes a waiting reader.
class PosixSerialLine final : public SerialLine {
public:
    PosixSerialLine(int p_handle, int p_wakeRead, int p_wakeWrite)
        : m_handle(p_handle), m_wakeRead(p_wakeRead), m_wakeWrite(p_wakeWrite) {}

    ~PosixSerialLine() override {
        // On a pseudo-terminal the exclusive flag stays on the terminal after close while the other end
        // is open, and would keep the next user out; so it goes first. Closing releases the flock.
        ::ioctl(m_handle, TIOCNXCL);
        ::close(m_handle);
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
    }

    ReadResult read(std::span<std::uint8_t> p_buffer, Clock::time_point p_deadline) override {
        const std::size_t wanted = std::min<std::size_t>(p_buffer.size(), std::numeric_limits<int>::max());
        for (;;) {
            const ssize_t got = ::read(m_handle, p_buffer.data(), wanted);
            if (got > 0) {
                return {ReadStatus::Data, static_cast<std::size_t>(got)};
            }
            const int error = got == 0 ? 0 : errno;
            if (error == EINTR) {
                continue;
            }
            // End of file at once, or EIO: the far end closed or the adapter was pulled.
            if (got == 0 || !wouldBlock(error)) {
                return {ReadStatus::HungUp, 0};
            }
            std::array<pollfd, 2> waits{{{m_handle, POLLIN, 0}, {m_wakeRead, POLLIN, 0}}};
            const int ready = ::poll(waits.data(), waits.size(), pollTimeout(p_deadline));
            if (ready < 0 && errno != EINTR) {
                return {ReadStatus::HungUp, 0};
            }
            if ((waits[1].revents & POLLIN) != 0) {
                drainWakeUps();
                return {ReadStatus::Woken, 0};
            }
            if ((waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (waits[0].revents & POLLIN) == 0) {
                return {ReadStatus::HungUp, 0};
            }
            if (ready == 0 && Clock::now() >= p_deadline) {
                return {ReadStatus::Timeout, 0};
            }
            // Bytes announced, an interrupted poll or one that woke a little early: read again.
        }
    }

    std::size_t write(std::span<const std::uint8_t> p_bytes, std::chrono::milliseconds p_timeout) override {
        const Clock::time_point deadline = Clock::now() + p_timeout;
        std::size_t done = 0;
        while (done < p_bytes.size()) {
            const ssize_t sent = ::write(m_handle, p_bytes.data() + done, p_bytes.size() - done);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            const int error = sent == 0 ? 0 : errno;
            if (error == EINTR) {
                continue;
            }
            // A hung-up line takes no more bytes (EIO, or nothing taken): the write comes back short.
            if (sent == 0 || !wouldBlock(error)) {
                break;
            }
            const int wait = pollTimeout(deadline);
            if (wait == 0) {
                break;
            }
            pollfd port{m_handle, POLLOUT, 0};
            const int ready = ::poll(&port, 1, wait);
            if ((ready < 0 && errno != EINTR) ||
                (ready > 0 && (port.revents & POLLOUT) == 0 && (port.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)) {
                break;
            }
        }
        return done;
    }

    void wake() override {
        const std::uint8_t one = 1;
        // A full pipe already holds a wake-up; nothing is lost when this write finds it full.
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeWrite, &one, 1);
    }

private:
    void drainWakeUps() {
        std::array<std::uint8_t, 64> bytes{};
        while (::read(m_wakeRead, bytes.data(), bytes.size()) > 0) {
        }
    }

    const int m_handle;
    const int m_wakeRead;
    const int m_wakeWrite;
};

} // namespace

std::string SerialLine::devicePath(const std::string& p_portName) {
    if (p_portName.find('/') != std::string::npos) {
        return p_portName;
    }
    const std::optional<unsigned> number = comPortNumber(p_portName);
    if (!number) {
        return {};
    }
    return "/dev/ttyS" + std::to_string(*number - 1);
}

SerialLine::OpenResult SerialLine::open(const std::string& p_portName) {
    const std::string path = devicePath(p_portName);
    if (path.empty()) {
        return {nullptr, NOT_A_PORT_NAME};
    }
    const int handle = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        const int error = errno;
        return {nullptr, reasonOf(error), error};
    }
    // TIOCEXCL alone is not enough: root opens the port through it, and between another program's open
    // and its TIOCEXCL there is a gap. An exclusive flock on the open port holds in both cases.
    // Only a port that is ours gets TIOCEXCL, so a failed flock leaves the holder's flag alone.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(handle);
        return {nullptr, "the port is in use", error};
    }
    if (::ioctl(handle, TIOCEXCL) != 0 || !configure(handle)) {
        const int error = errno;
        ::ioctl(handle, TIOCNXCL);
        ::close(handle);
        return {nullptr, reasonOf(error), error};
    }
    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::ioctl(handle, TIOCNXCL);
        ::close(handle);
        return {nullptr, reasonOf(error), error};
    }
    return {std::make_unique<PosixSerialLine>(handle, wake[0], wake[1]), {}};
}

} // namespace platform
