#include "adapter/SerialPort.h"

#include "errors/InvalidParameter.h"
#include "errors/ResourceFailure.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace velkorrp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* OPEN_FAILED = "The given serial communication port could not be opened.";
constexpr const char* GET_STATE_FAILED = "GetCommState failed.";
constexpr const char* SET_STATE_FAILED = "SetCommState failed.";
constexpr const char* READ_FAILED = "The read operation failed on the serial communication port.";
constexpr const char* WRITE_FAILED = "The write operation failed on the serial communication port.";
constexpr const char* VERIFY_METHOD = "SerialPort::verifyConfiguration";

// The longest write timeout honoured, so that c + m * count cannot overflow the clock (about a year).
constexpr std::uint64_t MAX_WRITE_TIMEOUT = 366ULL * 24 * 3600 * 1000;

struct Speed {
    std::uint32_t baudRate;
    speed_t code;
};

constexpr std::array<Speed, 30> SPEEDS{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

constexpr tcflag_t flag(unsigned p_bits) {
    return static_cast<tcflag_t>(p_bits);
}

#ifdef CMSPAR
constexpr tcflag_t FRAMING_BITS = flag(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
#else
constexpr tcflag_t FRAMING_BITS = flag(CSIZE | PARENB | PARODD | CSTOPB);
#endif

[[noreturn]] void raiseResource(const char* p_message, std::uint32_t p_line) {
    ResourceFailure error(__FILE__, p_line, p_message, NO_ERROR_CODE);
    throw error;
}

[[noreturn]] void raiseParameter(const char* p_message, const char* p_parameter, std::uint32_t p_line) {
    InvalidParameter error(__FILE__, p_line, p_message, NO_ERROR_CODE);
    error.setMethodName(VERIFY_METHOD);
    error.setParameterName(p_parameter);
    throw error;
}

// Sets the data size, parity, stop bits and speed of p_termios; false for a speed termios lacks.
bool applySettings(termios& p_termios, const LineSettings& p_settings) {
    const auto speed = std::find_if(SPEEDS.begin(), SPEEDS.end(), [&](const Speed& p_speed) {
        return p_speed.baudRate == p_settings.baudRate;
    });
    if (speed == SPEEDS.end() || cfsetispeed(&p_termios, speed->code) != 0 ||
        cfsetospeed(&p_termios, speed->code) != 0) {
        return false;
    }
    static constexpr std::array<tcflag_t, 4> SIZES{flag(CS5), flag(CS6), flag(CS7), flag(CS8)};
    tcflag_t framing = SIZES[static_cast<std::size_t>(p_settings.byteSize - 5)];
    switch (p_settings.parity) {
    case 1:
        framing |= flag(PARENB | PARODD);
        break;
    case 2:
        framing |= flag(PARENB);
        break;
#ifdef CMSPAR
    case 3:
        framing |= flag(PARENB | CMSPAR | PARODD);
        break;
    case 4:
        framing |= flag(PARENB | CMSPAR);
        break;
#endif
    default:
        break;
    }
    if (p_settings.stopBits == 2) {
        framing |= flag(CSTOPB);
    }
    p_termios.c_cflag = (p_termios.c_cflag & ~FRAMING_BITS) | framing;
    return true;
}

LineSettings settingsOf(const termios& p_termios) {
    LineSettings settings;
    const speed_t code = cfgetospeed(&p_termios);
    const auto speed = std::find_if(SPEEDS.begin(), SPEEDS.end(),
                                    [&](const Speed& p_speed) { return p_speed.code == code; });
    settings.baudRate = speed == SPEEDS.end() ? 0 : speed->baudRate;
    switch (p_termios.c_cflag & flag(CSIZE)) {
    case flag(CS5):
        settings.byteSize = 5;
        break;
    case flag(CS6):
        settings.byteSize = 6;
        break;
    case flag(CS7):
        settings.byteSize = 7;
        break;
    default:
        settings.byteSize = 8;
        break;
    }
    const bool odd = (p_termios.c_cflag & flag(PARODD)) != 0;
    settings.parity = 0;
    if ((p_termios.c_cflag & flag(PARENB)) != 0) {
        settings.parity = odd ? 1 : 2;
#ifdef CMSPAR
        if ((p_termios.c_cflag & flag(CMSPAR)) != 0) {
            settings.parity = odd ? 3 : 4;
        }
#endif
    }
    settings.stopBits = (p_termios.c_cflag & flag(CSTOPB)) != 0 ? 2 : 0;
    return settings;
}

termios currentTermios(int p_handle) {
    termios current{};
    if (tcgetattr(p_handle, &current) != 0) {
        raiseResource(GET_STATE_FAILED, __LINE__);
    }
    return current;
}

// Puts p_wanted in force and reads it back: a driver may keep another value for a setting it cannot do
// (a pseudo-terminal always has 8 data bits and no parity). Then p_before is put back and the call fails.
void putTermios(int p_handle, const termios& p_wanted, const termios& p_before) {
    termios inForce{};
    if (tcsetattr(p_handle, TCSANOW, &p_wanted) != 0 || tcgetattr(p_handle, &inForce) != 0 ||
        (inForce.c_cflag & FRAMING_BITS) != (p_wanted.c_cflag & FRAMING_BITS) ||
        cfgetospeed(&inForce) != cfgetospeed(&p_wanted)) {
        tcsetattr(p_handle, TCSANOW, &p_before);
        raiseResource(SET_STATE_FAILED, __LINE__);
    }
}

int pollTimeout(Clock::time_point p_deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(p_deadline - Clock::now()).count();
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(left, 0, std::numeric_limits<int>::max()));
}

bool wouldBlock(int p_error) {
    return p_error == EAGAIN || p_error == EWOULDBLOCK;
}

} // namespace

std::string SerialPort::devicePath(const std::string& p_portName) {
    if (p_portName.find('/') != std::string::npos) {
        return p_portName;
    }
    // COM1 to COM9999, as Windows spells them (without regard to case, no leading zero).
    const std::size_t digits = p_portName.size() > 3 ? p_portName.size() - 3 : 0;
    if (digits == 0 || digits > 4 || (p_portName[0] | 0x20) != 'c' || (p_portName[1] | 0x20) != 'o' ||
        (p_portName[2] | 0x20) != 'm' || p_portName[3] == '0') {
        return {};
    }
    unsigned number = 0;
    for (std::size_t i = 3; i < p_portName.size(); ++i) {
        const char digit = p_portName[i];
        if (digit < '0' || digit > '9') {
            return {};
        }
        number = number * 10 + static_cast<unsigned>(digit - '0');
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

SerialPort::SerialPort(const std::string& p_portName, std::uint32_t p_baudRate) : m_portName(p_portName) {
    const std::string path = devicePath(p_portName);
    if (!path.empty()) {
        m_handle = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (m_handle < 0) {
        raiseResource(OPEN_FAILED, __LINE__);
    }
    // TIOCEXCL alone is not enough: root opens the port through it, and between another program's open
    // and its TIOCEXCL there is a gap. An exclusive flock on the open port holds in both cases.
    // Only a port that is ours gets TIOCEXCL, so a failed flock leaves the holder's flag alone.
    if (::flock(m_handle, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_handle);
        raiseResource(OPEN_FAILED, __LINE__);
    }
    if (::ioctl(m_handle, TIOCEXCL) != 0) {
        ::close(m_handle); // not a terminal
        raiseResource(OPEN_FAILED, __LINE__);
    }
    try {
        configure(p_baudRate);
    } catch (...) {
        ::ioctl(m_handle, TIOCNXCL);
        ::close(m_handle);
        throw;
    }
}

SerialPort::~SerialPort() {
    // On a pseudo-terminal the exclusive flag stays on the terminal after close while the other end is
    // open, and would keep the next user out; so it goes first. Closing releases the flock.
    ::ioctl(m_handle, TIOCNXCL);
    ::close(m_handle);
}

void SerialPort::configure(std::uint32_t p_baudRate) {
    const termios before = currentTermios(m_handle);
    termios settings = before;
    // Raw binary line: no echo, no line editing, no character translation, no signals.
    cfmakeraw(&settings);
    settings.c_cflag |= flag(CLOCAL | CREAD);
    settings.c_cflag &= ~flag(CRTSCTS);
    settings.c_iflag &= ~flag(IXON | IXOFF | IXANY);
    // The descriptor is non-blocking and the timeouts are done with poll(). VMIN 1 makes a read of an
    // empty line fail with EAGAIN (with VMIN 0 it would return 0, which here means the line hung up).
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;

    const LineSettings line{p_baudRate, 8, 0, 0};
    verifyConfiguration(line);
    if (!applySettings(settings, line)) {
        raiseResource(SET_STATE_FAILED, __LINE__);
    }
    putTermios(m_handle, settings, before);

    // DTR and RTS on while the port is open; a pseudo-terminal has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(m_handle, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        raiseResource(SET_STATE_FAILED, __LINE__);
    }
    clearReadTimeouts();
    clearWriteTimeouts();
}

void SerialPort::verifyConfiguration(const LineSettings& p_configuration) {
    if (p_configuration.byteSize < 5 || p_configuration.byteSize > 8) {
        raiseParameter("The given data size was invalid.", "aConfiguration.ByteSize", __LINE__);
    }
    // One or two stop bits; a terminal line has no one and a half.
    if (p_configuration.stopBits != 0 && p_configuration.stopBits != 2) {
        raiseParameter("The given stop bits was invalid.", "aConfiguration.StopBits", __LINE__);
    }
#ifdef CMSPAR
    constexpr std::uint8_t MAX_PARITY = 4; // mark and space through CMSPAR
#else
    constexpr std::uint8_t MAX_PARITY = 2;
#endif
    if (p_configuration.parity > MAX_PARITY) {
        raiseParameter("The given parity was invalid.", "aConfiguration.Parity", __LINE__);
    }
}

void SerialPort::getState(LineSettings& p_configuration) const {
    p_configuration = settingsOf(currentTermios(m_handle));
}

void SerialPort::setState(const LineSettings& p_configuration) {
    verifyConfiguration(p_configuration);
    const termios before = currentTermios(m_handle);
    termios settings = before;
    if (!applySettings(settings, p_configuration)) {
        raiseResource(SET_STATE_FAILED, __LINE__);
    }
    putTermios(m_handle, settings, before);
}

void SerialPort::setReadTimeout(std::uint32_t p_timeout) {
    m_readTimeout = p_timeout;
}

void SerialPort::clearReadTimeouts() {
    m_readTimeout = NO_TIMEOUT;
}

void SerialPort::setWriteTimeout(std::uint32_t p_constant, std::uint32_t p_multiplier) {
    // As on Windows, both zero means no write timeout.
    const bool none = p_constant == 0 && p_multiplier == 0;
    m_writeConstant = none ? NO_TIMEOUT : p_constant;
    m_writeMultiplier = p_multiplier;
}

void SerialPort::clearWriteTimeouts() {
    m_writeConstant = NO_TIMEOUT;
    m_writeMultiplier = 0;
}

std::int32_t SerialPort::read(std::uint8_t* p_buffer, std::uint32_t p_count) {
    const std::size_t count = std::min<std::size_t>(p_count, std::numeric_limits<std::int32_t>::max());
    if (count == 0) {
        return 0;
    }
    const std::int64_t timeout = m_readTimeout.load();
    return timeout == NO_TIMEOUT ? readAll(p_buffer, count) : readWithin(p_buffer, count, timeout);
}

std::int32_t SerialPort::readWithin(std::uint8_t* p_buffer, std::size_t p_count, std::int64_t p_timeout) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(p_timeout);
    bool lineTrouble = false; // poll reported a hang-up or an error condition
    for (;;) {
        const ssize_t got = ::read(m_handle, p_buffer, p_count);
        if (got > 0) {
            return static_cast<std::int32_t>(got);
        }
        const int error = got == 0 ? 0 : errno;
        if (error == EINTR) {
            continue;
        }
        // End of file at once, EIO, or a hang-up that brings no byte: the line is gone. The read
        // still lasts its full timeout, so a caller that reads in a loop does not spin.
        const bool hungUp = got == 0 || error == EIO || (wouldBlock(error) && lineTrouble);
        if (hungUp) {
            std::this_thread::sleep_until(deadline);
            return 0;
        }
        if (!wouldBlock(error)) {
            std::this_thread::sleep_until(deadline);
            raiseResource(READ_FAILED, __LINE__);
        }
        const int wait = pollTimeout(deadline);
        if (wait == 0) {
            return 0;
        }
        pollfd port{m_handle, POLLIN, 0};
        const int ready = ::poll(&port, 1, wait);
        if (ready == 0) {
            if (Clock::now() >= deadline) {
                return 0; // the usual end of a read on a quiet line: one read and one poll
            }
            continue; // poll woke a little early; the next round ends at the deadline
        }
        if ((ready < 0 && errno != EINTR) || (ready > 0 && (port.revents & POLLNVAL) != 0)) {
            std::this_thread::sleep_until(deadline);
            raiseResource(READ_FAILED, __LINE__);
        }
        lineTrouble = ready > 0 && (port.revents & (POLLHUP | POLLERR)) != 0;
    }
}

std::int32_t SerialPort::readAll(std::uint8_t* p_buffer, std::size_t p_count) {
    std::size_t total = 0;
    bool lineTrouble = false;
    while (total < p_count) {
        const ssize_t got = ::read(m_handle, p_buffer + total, p_count - total);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
            continue;
        }
        const int error = got == 0 ? 0 : errno;
        if (error == EINTR) {
            continue;
        }
        // Without a timeout a hung-up line could only be waited on for ever: that read fails.
        if (!wouldBlock(error) || lineTrouble) {
            raiseResource(READ_FAILED, __LINE__);
        }
        pollfd port{m_handle, POLLIN, 0};
        const int ready = ::poll(&port, 1, -1);
        if ((ready < 0 && errno != EINTR) || (ready > 0 && (port.revents & POLLNVAL) != 0)) {
            raiseResource(READ_FAILED, __LINE__);
        }
        lineTrouble = ready > 0 && (port.revents & (POLLHUP | POLLERR)) != 0;
    }
    return static_cast<std::int32_t>(total);
}

std::int32_t SerialPort::write(const std::uint8_t* p_buffer, std::uint32_t p_count) {
    const std::size_t count = std::min<std::size_t>(p_count, std::numeric_limits<std::int32_t>::max());
    const std::int64_t constant = m_writeConstant.load();
    const bool timed = constant != NO_TIMEOUT;
    Clock::time_point deadline{};
    if (timed) {
        const std::uint64_t total = static_cast<std::uint64_t>(constant) +
                                    static_cast<std::uint64_t>(m_writeMultiplier.load()) * count;
        deadline = Clock::now() + std::chrono::milliseconds(std::min(total, MAX_WRITE_TIMEOUT));
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t sent = ::write(m_handle, p_buffer + done, count - done);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        const int error = sent == 0 ? 0 : errno;
        if (error == EINTR) {
            continue;
        }
        // A hung-up line takes no more bytes (EIO, or nothing taken): the write comes back short.
        if (sent == 0 || error == EIO) {
            break;
        }
        if (!wouldBlock(error)) {
            raiseResource(WRITE_FAILED, __LINE__);
        }
        const int wait = timed ? pollTimeout(deadline) : -1;
        if (wait == 0) {
            break;
        }
        pollfd port{m_handle, POLLOUT, 0};
        const int ready = ::poll(&port, 1, wait);
        if ((ready < 0 && errno != EINTR) || (ready > 0 && (port.revents & POLLNVAL) != 0)) {
            raiseResource(WRITE_FAILED, __LINE__);
        }
        if (ready > 0 && (port.revents & POLLOUT) == 0 && (port.revents & (POLLHUP | POLLERR)) != 0) {
            break;
        }
    }
    return static_cast<std::int32_t>(done);
}

} // namespace velkorrp
