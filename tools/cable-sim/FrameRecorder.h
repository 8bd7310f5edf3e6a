#pragma once

// The record of every frame the cable received from the host, and of the frames it could not decode.
//
// Owner: the simulator; the port's reader thread adds to it, any thread reads and waits on it.
// Lock order: one mutex, a leaf: nothing else is locked while it is held. A predicate given to a wait
// runs under it, so it must only look at the list it is handed (never call back into the recorder or
// the cable).

#include "FrameAssembler.h"
#include "ReceivedFrame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace cablesim {

class FrameRecorder {
public:
    using Clock = std::chrono::steady_clock;
    using FramesPredicate = std::function<bool(const std::vector<ReceivedFrame>&)>;
    using FramePredicate = std::function<bool(const ReceivedFrame&)>;

    // Records a frame as read at p_time.
    void record(const LinkFrame& p_frame, Clock::time_point p_time);
    void addDropped(std::uint64_t p_count);

    std::vector<ReceivedFrame> frames() const;
    std::size_t frameCount() const;
    void clear();
    std::vector<ReceivedFrame> take(); // the record, leaving it empty
    bool waitFor(const FramesPredicate& p_predicate, std::chrono::milliseconds p_timeout) const;
    bool waitForCount(std::size_t p_count, std::chrono::milliseconds p_timeout) const;
    std::optional<ReceivedFrame> waitForFrame(const FramePredicate& p_predicate, std::chrono::milliseconds p_timeout,
                                              std::size_t p_from) const;
    std::uint64_t dropped() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<ReceivedFrame> m_frames;
    std::uint64_t m_dropped = 0;
};

} // namespace cablesim
