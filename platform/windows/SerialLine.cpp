#include "platform/SerialLine.h"

#include "platform/PortName.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform {

namespace {

constexpr DWORD BAUD_RATE = 115200;
// A wait longer than this is cut into several: WaitForMultipleObjects takes a 32-bit count of
// milliseconds, and INFINITE (all bits set) must never come out of a far deadline by accident.
constexpr auto LONGEST_WAIT = std::chrono::hours(24);
// Bytes that the driver already holds are read at once; this is only the bound of that wait.
constexpr DWORD QUEUED_READ_TIMEOUT_MS = 1000;
// How long a cancelled read may take to end when the line is closed.
constexpr DWORD CANCELLED_READ_TIMEOUT_MS = 1000;

// The system's text for an error code, without its line end ("Access is denied.").
std::string systemMessage(DWORD p_error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        p_error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length)
                                                        : "system error " + std::to_string(p_error);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

// Milliseconds from now to p_deadline, rounded up so that a wait never ends before its deadline.
DWORD millisecondsUntil(SerialLine::Clock::time_point p_deadline) {
    const auto now = SerialLine::Clock::now();
    if (p_deadline <= now) {
        return 0;
    }
    const auto left = p_deadline - now;
    if (left >= LONGEST_WAIT) {
        return static_cast<DWORD>(std::chrono::milliseconds(LONGEST_WAIT).count());
    }
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// The port's line settings: raw 115200 baud 8N1, DTR and RTS on while the port is open, no flow
// control of either kind, bytes taken as they come (no parity check, no replacement of bad or zero
// bytes, no stop on a line error).
bool configure(HANDLE p_port) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(p_port, &settings)) {
        return false;
    }
    settings.BaudRate = BAUD_RATE;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fTXContinueOnXoff = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fAbortOnError = FALSE;
    if (!SetCommState(p_port, &settings)) {
        return false;
    }
    // No driver timeouts at all: a read completes when it has every byte it asked for, and a write
    // when all bytes are out. The waits below put the deadlines on them.
    COMMTIMEOUTS timeouts{};
    return SetCommTimeouts(p_port, &timeouts) != FALSE;
}

// A port opened for overlapped I/O. Reading works in two steps, since a Windows serial read has no
// "wait for the first byte, then take what is there" that holds on every driver: a one-byte read
// stays pending until a byte arrives (it is the thing read() waits on, together with the wake-up
// event), then the bytes the driver holds by then are read at once. A pending read outlives a
// read() that ended by its deadline or a wake-up: the next read() waits on the same one, so no byte
// is ever lost to a cancellation.
class WindowsSerialLine final : public SerialLine {
public:
    WindowsSerialLine(HANDLE p_port, HANDLE p_readEvent, HANDLE p_writeEvent, HANDLE p_wakeEvent)
        : m_port(p_port), m_readEvent(p_readEvent), m_writeEvent(p_writeEvent), m_wakeEvent(p_wakeEvent) {}

    ~WindowsSerialLine() override {
        if (m_readPending) {
            // The overlapped structure, the byte and the event are the read's until it is over. A
            // cancelled read is over at once, unless the system lost it with the thread that began it
            // (a thread ended by an unload, under Wine): then they are left to it, not waited for.
            CancelIoEx(m_port, &m_firstRead->overlapped);
            if (!HasOverlappedIoCompleted(&m_firstRead->overlapped) &&
                WaitForSingleObject(m_readEvent, CANCELLED_READ_TIMEOUT_MS) != WAIT_OBJECT_0 &&
                !HasOverlappedIoCompleted(&m_firstRead->overlapped)) {
                static_cast<void>(m_firstRead.release());
                m_readEvent = nullptr;
            }
        }
        CloseHandle(m_port);
        if (m_readEvent != nullptr) {
            CloseHandle(m_readEvent);
        }
        CloseHandle(m_writeEvent);
        CloseHandle(m_wakeEvent);
    }

    ReadResult read(std::span<std::uint8_t> p_buffer, Clock::time_point p_deadline) override {
        if (p_buffer.empty()) {
            return {ReadStatus::Data, 0};
        }
        if (m_hungUp) {
            return {takeWakeUp() ? ReadStatus::Woken : ReadStatus::HungUp, 0};
        }
        if (!m_readPending && !startFirstByteRead()) {
            return hangUp();
        }
        // The wake-up comes first in the list, so that a line that is never quiet cannot keep it
        // waiting: WaitForMultipleObjects reports the lowest signalled handle.
        const HANDLE handles[] = {m_wakeEvent, m_readEvent};
        for (;;) {
            const DWORD result = WaitForMultipleObjects(2, handles, FALSE, millisecondsUntil(p_deadline));
            if (result == WAIT_OBJECT_0) {
                return {ReadStatus::Woken, 0};
            }
            if (result == WAIT_OBJECT_0 + 1) {
                break;
            }
            if (result != WAIT_TIMEOUT) {
                return hangUp();
            }
            if (Clock::now() >= p_deadline) {
                return {ReadStatus::Timeout, 0};
            }
            // A far deadline was cut to LONGEST_WAIT: wait for the rest.
        }
        DWORD count = 0;
        const bool done = GetOverlappedResult(m_port, &m_firstRead->overlapped, &count, FALSE) != FALSE;
        m_readPending = false;
        // With no driver timeouts a read completes only with its byte; completing without one, or
        // failing, is what a port does whose device is gone (a USB adapter pulled, the far end of a
        // pseudo-terminal closed under Wine: ERROR_BROKEN_PIPE).
        if (!done || count != 1) {
            return hangUp();
        }
        p_buffer[0] = m_firstRead->byte;
        return {ReadStatus::Data, 1 + readQueued(p_buffer.subspan(1))};
    }

    std::size_t write(std::span<const std::uint8_t> p_bytes, std::chrono::milliseconds p_timeout) override {
        if (p_bytes.empty()) {
            return 0;
        }
        const std::lock_guard<std::mutex> lock(m_writeMutex);
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_writeEvent;
        ResetEvent(m_writeEvent);
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(p_bytes.size(), MAXDWORD));
        DWORD written = 0;
        if (!WriteFile(m_port, p_bytes.data(), size, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return 0; // the line is gone
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(p_timeout, {}));
        const DWORD waitMs =
            static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(wait.count(), MAXDWORD - 1));
        if (WaitForSingleObject(m_writeEvent, waitMs) != WAIT_OBJECT_0) {
            // Out of time: stop the write. What went out before the cancellation still counts.
            CancelIoEx(m_port, &overlapped);
        }
        GetOverlappedResult(m_port, &overlapped, &written, TRUE);
        return written;
    }

    void wake() override { SetEvent(m_wakeEvent); }

private:
    ReadResult hangUp() {
        m_hungUp = true;
        return {ReadStatus::HungUp, 0};
    }

    bool takeWakeUp() { return WaitForSingleObject(m_wakeEvent, 0) == WAIT_OBJECT_0; }

    // Starts the one-byte read that waits for the line. False when the port refuses the read.
    bool startFirstByteRead() {
        m_firstRead->overlapped = OVERLAPPED{};
        m_firstRead->overlapped.hEvent = m_readEvent;
        ResetEvent(m_readEvent);
        if (!ReadFile(m_port, &m_firstRead->byte, 1, nullptr, &m_firstRead->overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        m_readPending = true; // also when it completed at once: the event is set then
        return true;
    }

    // Reads, without waiting for more, the bytes the driver holds (as many as fit).
    std::size_t readQueued(std::span<std::uint8_t> p_room) {
        COMSTAT status{};
        DWORD errors = 0;
        if (p_room.empty() || !ClearCommError(m_port, &errors, &status) || status.cbInQue == 0) {
            return 0;
        }
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(p_room.size(), status.cbInQue));
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_readEvent;
        ResetEvent(m_readEvent);
        DWORD count = 0;
        if (!ReadFile(m_port, p_room.data(), size, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
            return 0;
        }
        if (WaitForSingleObject(m_readEvent, QUEUED_READ_TIMEOUT_MS) != WAIT_OBJECT_0) {
            CancelIoEx(m_port, &overlapped);
        }
        GetOverlappedResult(m_port, &overlapped, &count, TRUE);
        return count;
    }

    HANDLE m_port;
    HANDLE m_readEvent;  // manual reset, signalled when a read completes
    HANDLE m_writeEvent; // manual reset, signalled when a write completes
    HANDLE m_wakeEvent;  // auto reset: one wake() ends one wait
    // The one-byte read that waits for the line: on the heap, so that a read the system never ends can
    // keep it after the line is gone.
    struct FirstRead {
        OVERLAPPED overlapped{};
        std::uint8_t byte = 0;
    };
    std::unique_ptr<FirstRead> m_firstRead = std::make_unique<FirstRead>();
    bool m_readPending = false;
    bool m_hungUp = false;
    std::mutex m_writeMutex;
};

} // namespace

std::string SerialLine::devicePath(const std::string& p_portName) {
    if (p_portName.find_first_of("/\\") != std::string::npos) {
        return p_portName;
    }
    const std::optional<unsigned> number = comPortNumber(p_portName);
    if (!number) {
        return {};
    }
    // The \\.\ form names the device itself; it is the only form that reaches COM10 and above.
    return "\\\\.\\COM" + std::to_string(*number);
}

SerialLine::OpenResult SerialLine::open(const std::string& p_portName) {
    const std::string path = devicePath(p_portName);
    if (path.empty()) {
        return {nullptr, NOT_A_PORT_NAME};
    }
    // No sharing: while this line is open, no other open of the port succeeds.
    const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return {nullptr, systemMessage(error), static_cast<int>(error)};
    }
    if (!configure(port)) {
        const DWORD error = GetLastError();
        CloseHandle(port);
        return {nullptr, systemMessage(error), static_cast<int>(error)};
    }
    const HANDLE readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (readEvent == nullptr || writeEvent == nullptr || wakeEvent == nullptr) {
        const DWORD error = GetLastError();
        for (const HANDLE event : {readEvent, writeEvent, wakeEvent}) {
            if (event != nullptr) {
                CloseHandle(event);
            }
        }
        CloseHandle(port);
        return {nullptr, systemMessage(error), static_cast<int>(error)};
    }
    return {std::make_unique<WindowsSerialLine>(port, readEvent, writeEvent, wakeEvent), {}};
}

} // namespace platform
