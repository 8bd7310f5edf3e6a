#include "PacedWriter.h"

#include <algorithm>
#include <utility>

namespace cablesim {

namespace {
constexpr std::size_t PACED_CHUNK = 16; // about 1.4 ms of line time per write
constexpr std::size_t UNPACED_CHUNK = 4096;
} // namespace

PacedWriter::PacedWriter(Sink p_sink, bool p_paced) : m_sink(std::move(p_sink)), m_paced(p_paced) {
    m_thread = std::thread([this] { run(); });
}

PacedWriter::~PacedWriter() { stop(); }

void PacedWriter::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void PacedWriter::open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_lineBytes = 0;
    m_lineEpoch = Clock::now();
}

void PacedWriter::close() {
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        m_outgoing.clear();
    }
    m_done.notify_all();
}

void PacedWriter::enqueue(Bytes p_bytes) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_open) {
            return;
        }
        m_outgoing.insert(m_outgoing.end(), p_bytes.begin(), p_bytes.end());
    }
    m_wake.notify_all();
}

void PacedWriter::setPaced(bool p_paced) {
    std::lock_guard lock(m_mutex);
    m_paced = p_paced;
}

bool PacedWriter::paced() const {
    std::lock_guard lock(m_mutex);
    return m_paced;
}

bool PacedWriter::waitUntilSent(std::chrono::milliseconds p_timeout) const {
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, p_timeout, [&] { return m_outgoing.empty() && m_inFlight == 0; });
}

std::uint64_t PacedWriter::bytesSent() const {
    std::lock_guard lock(m_mutex);
    return m_bytesSent;
}

void PacedWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_outgoing.empty(); });
        if (m_stopping) {
            return;
        }
        const std::size_t size = std::min(m_outgoing.size(), m_paced ? PACED_CHUNK : UNPACED_CHUNK);
        const Bytes chunk(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(size));
        m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(size));
        m_inFlight = size;
        if (m_paced) {
            // Schedule by absolute time: the chunk leaves when the line has carried its last byte.
            // An idle line restarts the schedule, so that idle time is not sent as a burst later.
            const auto lineTime = [](std::uint64_t p_bytes) {
                return std::chrono::nanoseconds(p_bytes * 1'000'000'000ULL / LINE_BYTES_PER_SECOND);
            };
            const Clock::time_point now = Clock::now();
            if (m_lineEpoch + lineTime(m_lineBytes) < now) {
                m_lineEpoch = now;
                m_lineBytes = 0;
            }
            m_lineBytes += size;
            const Clock::time_point due = m_lineEpoch + lineTime(m_lineBytes);
            if (m_wake.wait_until(lock, due, [&] { return m_stopping; })) {
                return;
            }
        }
        lock.unlock();
        const bool written = m_sink(chunk.data(), chunk.size());
        lock.lock();
        if (written) {
            m_bytesSent += size;
        }
        m_inFlight = 0;
        m_done.notify_all();
    }
}

} // namespace cablesim
