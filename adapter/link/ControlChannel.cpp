#include "adapter/link/ControlChannel.h"

#include <algorithm>
#include <utility>

namespace velkorrp {

namespace {

constexpr std::uint8_t SET_MODE = 0x00;
constexpr std::uint8_t MODE_ACK = 0x02;
constexpr std::uint8_t VERSION_REQUEST = 0x03;
constexpr std::uint8_t VERSION_REPORT = 0x04;
constexpr std::size_t MODE_ACK_LENGTH = 2;
constexpr std::size_t VERSION_REPORT_LENGTH = 1 + std::tuple_size_v<ControlChannel::Version>;

std::vector<std::uint8_t> modeRequest(std::int32_t p_mode) {
    return {SET_MODE, static_cast<std::uint8_t>(p_mode)};
}

bool isIdleRequest(const std::vector<std::uint8_t>& p_request) {
    return p_request == std::vector<std::uint8_t>{SET_MODE, ControlChannel::IDLE_MODE};
}

} // namespace

ControlChannel::ControlChannel(QueueSignal& p_writerSignal) : m_writerSignal(p_writerSignal) {}

void ControlChannel::queue(std::vector<std::uint8_t> p_request) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped.load() || m_leaving) {
            return;
        }
        m_requests.push_back(std::move(p_request));
    }
    m_writerSignal.notify();
}

std::uint64_t ControlChannel::modeAcks() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_modeAcks;
}

void ControlChannel::requestMode(std::int32_t p_mode) {
    queue(modeRequest(p_mode));
}

bool ControlChannel::awaitModeAck(std::uint64_t p_seen, std::uint8_t p_mode, Clock::time_point p_deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_until(lock, p_deadline, [&] { return m_stopped.load() || m_modeAckedAt[p_mode] > p_seen; });
    return m_modeAckedAt[p_mode] > p_seen;
}

std::uint64_t ControlChannel::versionReports() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_versionReports;
}

void ControlChannel::requestVersion() {
    queue({VERSION_REQUEST});
}

std::optional<ControlChannel::Version> ControlChannel::awaitVersion(std::uint64_t p_seen,
                                                                    Clock::time_point p_deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_until(lock, p_deadline, [&] { return m_stopped.load() || m_versionReports > p_seen; });
    if (m_versionReports > p_seen) {
        return m_lastVersion;
    }
    return std::nullopt;
}

void ControlChannel::sendIdle(std::chrono::milliseconds p_wait) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped.load()) {
            return;
        }
        m_requests.clear();
        m_requests.push_back(modeRequest(IDLE_MODE));
        m_idlePending = true;
        m_leaving = true;
    }
    m_writerSignal.notify();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, p_wait, [this] { return m_stopped.load() || !m_idlePending; });
}

bool ControlChannel::hasRequest() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_requests.empty();
}

std::optional<std::vector<std::uint8_t>> ControlChannel::take() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_requests.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> request = std::move(m_requests.front());
    m_requests.pop_front();
    return request;
}

void ControlChannel::written(const std::vector<std::uint8_t>& p_request) {
    if (!isIdleRequest(p_request)) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_idlePending = false;
    }
    m_changed.notify_all();
}

std::optional<std::uint8_t> ControlChannel::received(std::span<const std::uint8_t> p_payload) {
    std::optional<std::uint8_t> acknowledged;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (p_payload.size() >= MODE_ACK_LENGTH && p_payload[0] == MODE_ACK) {
            ++m_modeAcks;
            m_modeAckedAt[p_payload[1]] = m_modeAcks;
            acknowledged = p_payload[1];
        } else if (p_payload.size() >= VERSION_REPORT_LENGTH && p_payload[0] == VERSION_REPORT) {
            ++m_versionReports;
            std::copy_n(p_payload.begin() + 1, m_lastVersion.size(), m_lastVersion.begin());
        } else {
            return std::nullopt;
        }
    }
    m_changed.notify_all();
    return acknowledged;
}

void ControlChannel::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    m_writerSignal.notify();
}

void ControlChannel::waitForStop(Clock::time_point p_deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_until(lock, p_deadline, [this] { return m_stopped.load(); });
}

} // namespace velkorrp
