#include "FrameRecorder.h"

#include <utility>

namespace cablesim {

void FrameRecorder::record(const LinkFrame& p_frame, Clock::time_point p_time) {
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(ReceivedFrame{p_frame.type, p_frame.payload, p_frame.wire, p_time});
    }
    m_changed.notify_all();
}

void FrameRecorder::addDropped(std::uint64_t p_count) {
    std::lock_guard lock(m_mutex);
    m_dropped += p_count;
}

std::vector<ReceivedFrame> FrameRecorder::frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

std::size_t FrameRecorder::frameCount() const {
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

void FrameRecorder::clear() {
    std::lock_guard lock(m_mutex);
    m_frames.clear();
}

std::vector<ReceivedFrame> FrameRecorder::take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_frames, {});
}

bool FrameRecorder::waitFor(const FramesPredicate& p_predicate, std::chrono::milliseconds p_timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, p_timeout, [&] { return p_predicate(m_frames); });
}

bool FrameRecorder::waitForCount(std::size_t p_count, std::chrono::milliseconds p_timeout) const {
    return waitFor([p_count](const std::vector<ReceivedFrame>& p_frames) { return p_frames.size() >= p_count; },
                   p_timeout);
}

std::optional<ReceivedFrame> FrameRecorder::waitForFrame(const FramePredicate& p_predicate,
                                                         std::chrono::milliseconds p_timeout,
                                                         std::size_t p_from) const {
    std::optional<ReceivedFrame> found;
    waitFor(
        [&](const std::vector<ReceivedFrame>& p_frames) {
            found = firstMatch(p_frames, p_predicate, p_from);
            return found.has_value();
        },
        p_timeout);
    return found;
}

std::uint64_t FrameRecorder::dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

} // namespace cablesim
