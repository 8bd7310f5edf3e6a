#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace velkorrp {

// The line settings of a port that the library sets and checks: the fields of the Windows DCB it uses,
// with their values. byteSize 5 to 8; parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stopBits 0 one,
// 1 one and a half, 2 two.
struct LineSettings {
    std::uint32_t baudRate{0};
    std::uint8_t byteSize{8};
    std::uint8_t parity{0};
    std::uint8_t stopBits{0};
};

// The library's serial port to the cable (Linux: a terminal device driven through termios).
//
// The port is held for this object alone (flock plus TIOCEXCL), set to a raw 8-bit line without flow
// control, and read and written under Windows-like timeouts:
// - setReadTimeout(t): a read returns at once with the bytes already there, else waits at most t ms for
//   the first byte and returns what has arrived; clearReadTimeouts(): a read waits for all bytes asked for.
// - setWriteTimeout(c, m): a write gives up after c + m * count ms; clearWriteTimeouts(): it waits for
//   all bytes to go out.
// A hung-up line (the far end of a pseudo-terminal closed, a USB adapter pulled) reads as a timeout that
// lasted its full time, so a reader that calls read in a loop waits instead of spinning; a write on it
// comes back short.
//
// One thread may read while another writes: the descriptor is fixed for the object's life and each
// direction keeps its own timeout, so the two calls share no mutable state.
class SerialPort {
public:
    // A name that contains '/' is opened as that path, exactly as written; "COMn" is /dev/ttyS(n-1).
    SerialPort(const std::string& p_portName, std::uint32_t p_baudRate);
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;
    virtual ~SerialPort();

    // Bytes moved, under the timeouts in force; a failure of the system raises ResourceFailure.
    std::int32_t read(std::uint8_t* p_buffer, std::uint32_t p_count);
    std::int32_t write(const std::uint8_t* p_buffer, std::uint32_t p_count);

    void setReadTimeout(std::uint32_t p_timeout);
    void setWriteTimeout(std::uint32_t p_constant, std::uint32_t p_multiplier);
    void clearReadTimeouts();
    void clearWriteTimeouts();

    void getState(LineSettings& p_configuration) const;
    // Checks the settings with verifyConfiguration, then puts them in force.
    void setState(const LineSettings& p_configuration);
    // Raises InvalidParameter for a data size, stop bits or parity that a terminal line cannot do.
    static void verifyConfiguration(const LineSettings& p_configuration);

    // The device path a port name opens; empty when the name names no port.
    static std::string devicePath(const std::string& p_portName);

    const std::string& portName() const { return m_portName; }

private:
    // A read or write timeout in ms, or NO_TIMEOUT (wait for every byte).
    static constexpr std::int64_t NO_TIMEOUT = -1;

    std::int32_t readWithin(std::uint8_t* p_buffer, std::size_t p_count, std::int64_t p_timeout);
    std::int32_t readAll(std::uint8_t* p_buffer, std::size_t p_count);
    void configure(std::uint32_t p_baudRate);

    std::string m_portName;
    int m_handle{-1};
    std::atomic<std::int64_t> m_readTimeout{NO_TIMEOUT};
    std::atomic<std::int64_t> m_writeConstant{NO_TIMEOUT};
    std::atomic<std::int64_t> m_writeMultiplier{0};
};

} // namespace velkorrp
