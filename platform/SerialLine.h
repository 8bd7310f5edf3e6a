#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

// A serial line to the cable, held for this object alone, set to raw 115200 baud, 8 data bits, no
// parity, one stop bit, no flow control, with DTR and RTS raised where the line has modem controls.
//
// One thread reads while another writes; a third may call wake() at any time. Nothing here polls:
// a read blocks in one wait on the line and the wake-up, up to its deadline.
class SerialLine {
public:
    using Clock = std::chrono::steady_clock;

    enum class ReadStatus {
        Data,    // count bytes were read
        Timeout, // the deadline passed without a byte
        Woken,   // wake() was called (since the last read that returned Woken)
        HungUp,  // the line is gone: the cable was pulled or the far end closed; reading again
                 // would only report the same, so the caller waits for something else
    };

    struct ReadResult {
        ReadStatus status{ReadStatus::Timeout};
        std::size_t count{0};
    };

    struct OpenResult {
        std::unique_ptr<SerialLine> line; // null when the port could not be opened
        std::string reason;               // why not, in the system's words ("Permission denied")
        int error{0};                     // the system's number for it (errno, GetLastError); 0 for none
    };

    // Opens the port a configured name names. A name that contains a path separator is opened as
    // that path, exactly as written; "COMn" (PortName.h) is the system's n-th serial port; anything
    // else names no port (the reason is NOT_A_PORT_NAME). Fails when another program (or
    // another line object) holds the port.
    static OpenResult open(const std::string& p_portName);

    // The device path that p_portName opens; empty when the name names no port.
    static std::string devicePath(const std::string& p_portName);

    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    virtual ~SerialLine() = default;

    // Waits until bytes are there, the deadline passes, wake() is called or the line hangs up, and
    // reads what is there (at most p_buffer.size() bytes). Bytes already there return at once.
    virtual ReadResult read(std::span<std::uint8_t> p_buffer, Clock::time_point p_deadline) = 0;

    // Writes all of p_bytes unless the line takes no more before p_timeout has passed or hangs up;
    // returns the count written.
    virtual std::size_t write(std::span<const std::uint8_t> p_bytes, std::chrono::milliseconds p_timeout) = 0;

    // Makes the read in progress, or else the next one, return Woken.
    virtual void wake() = 0;
};

} // namespace platform
