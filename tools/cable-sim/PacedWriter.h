#pragma once

// The cable's bytes toward the host, in the order they were queued, written by one thread and, when
// paced, no faster than the line carries them (LINE_BYTES_PER_SECOND).
//
// Owner: the simulator. Any thread queues; the writer thread alone calls the sink, which writes to the
// pseudo-terminal and may block there until the host reads (or the port lets it go).
// Lock order: one mutex, a leaf: it is never held while the sink runs, so the sink may take the port's
// own lock. Callers may hold their own locks (the control responder's) when they queue.
//
// While closed (before open(), after close()) queued bytes are dropped, as a pulled cable sends nothing.

#include "LinkCodec.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace cablesim {

class PacedWriter {
public:
    using Clock = std::chrono::steady_clock;
    // Writes all of the bytes; false when they could not go (the port closed or failed).
    using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;

    static constexpr std::uint32_t LINE_BYTES_PER_SECOND = 11520; // 115200 baud, 8N1

    PacedWriter(Sink p_sink, bool p_paced);
    ~PacedWriter(); // stop()
    PacedWriter(const PacedWriter&) = delete;
    PacedWriter& operator=(const PacedWriter&) = delete;

    // Accepts bytes from now on; the line's schedule starts afresh.
    void open();
    // Drops what is queued and accepts nothing until open().
    void close();
    void enqueue(Bytes p_bytes);
    // Joins the writer thread: the sink is not called after it returns (its owner may then go).
    void stop();

    void setPaced(bool p_paced);
    bool paced() const;
    // Waits until everything queued so far has been handed to the sink (or dropped).
    bool waitUntilSent(std::chrono::milliseconds p_timeout) const;
    std::uint64_t bytesSent() const; // the sink took them

private:
    void run();

    const Sink m_sink;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_wake;
    mutable std::condition_variable m_done;
    std::deque<std::uint8_t> m_outgoing;
    std::size_t m_inFlight = 0;
    bool m_open = false;
    bool m_paced;
    bool m_stopping = false;
    std::uint64_t m_bytesSent = 0;
    Clock::time_point m_lineEpoch;
    std::uint64_t m_lineBytes = 0; // bytes scheduled since m_lineEpoch
    std::thread m_thread;
};

} // namespace cablesim
