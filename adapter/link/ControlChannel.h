#pragma once

#include "adapter/pipeline/QueueSignal.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velkorrp {

// The cable's control channel (frame type 31): the requests a link sends and the answers it reads.
//
//   to the cable    00 m           set link mode m (mode 0, idle, when the client leaves)
//   from the cable  02 m           the cable now runs mode m
//   to the cable    03             report the version
//   from the cable  04 v0..v4      the version: hardware number, then four firmware numbers
//
// Client threads ask (requestMode, requestVersion) and wait for the answers (awaitModeAck,
// awaitVersion); the link's writer takes the requests (take, written); its reader hands over what
// came from the cable (received). A waiter takes the count of answers before it asks, so an answer
// that arrives before it waits is not missed. Requests go to the writer through its signal. After the
// idle request nothing is queued any more: no keep-alive or switch may wake a cable its client left.
// stop() ends every wait at once (the link stops it with itself).
class ControlChannel {
public:
    using Clock = std::chrono::steady_clock;
    using Version = std::array<std::uint8_t, 5>;

    static constexpr std::uint8_t IDLE_MODE = 0;

    explicit ControlChannel(QueueSignal& p_writerSignal);
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Client threads.
    std::uint64_t modeAcks() const;
    void requestMode(std::int32_t p_mode);
    // True when the cable acknowledged p_mode after the first p_seen acknowledgements; false at the
    // deadline or after stop. An acknowledgement of another mode answers an earlier request (one of a
    // client before this one on the same cable, still on the line) and is passed over: the cable
    // answers requests in order, so the answer to this one follows.
    bool awaitModeAck(std::uint64_t p_seen, std::uint8_t p_mode, Clock::time_point p_deadline);
    std::uint64_t versionReports() const;
    void requestVersion();
    std::optional<Version> awaitVersion(std::uint64_t p_seen, Clock::time_point p_deadline);
    // Drops the requests not yet written, queues the idle request, the last one, and waits until the
    // writer has written it, at most p_wait.
    void sendIdle(std::chrono::milliseconds p_wait);

    // Writer thread: the oldest request, and the report that it went out (or failed to).
    bool hasRequest() const;
    std::optional<std::vector<std::uint8_t>> take();
    void written(const std::vector<std::uint8_t>& p_request);

    // Reader thread: a control payload from the cable; the mode it acknowledges, if it is an
    // acknowledgement. Anything else, a shorter answer among it, carries nothing usable.
    std::optional<std::uint8_t> received(std::span<const std::uint8_t> p_payload);

    // Ends every wait and every request to come. Any thread; more than once is fine.
    void stop();
    bool stopped() const { return m_stopped.load(); }
    // Waits on this channel's event until stop or p_deadline (the reader's wait while its line is gone).
    void waitForStop(Clock::time_point p_deadline);

private:
    void queue(std::vector<std::uint8_t> p_request);

    QueueSignal& m_writerSignal;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<std::uint8_t>> m_requests;
    std::uint64_t m_modeAcks{0};
    // For each mode, the count m_modeAcks had when that mode was last acknowledged.
    std::array<std::uint64_t, 256> m_modeAckedAt{};
    std::uint64_t m_versionReports{0};
    Version m_lastVersion{};
    bool m_idlePending{false};
    bool m_leaving{false};
    // Set under m_mutex, so that no waiter misses it; read without it by the link's loops.
    std::atomic<bool> m_stopped{false};
};

} // namespace velkorrp
