#include "ControlResponder.h"

#include <algorithm>
#include <utility>

namespace cablesim {

namespace {
constexpr std::uint8_t CONTROL_SET_MODE = 0x00;
constexpr std::uint8_t CONTROL_MODE_ACK = 0x02;
constexpr std::uint8_t CONTROL_VERSION_REQUEST = 0x03;
constexpr std::uint8_t CONTROL_VERSION_REPORT = 0x04;
} // namespace

ControlResponder::ControlResponder(Sender p_sender, const Version& p_version)
    : m_sender(std::move(p_sender)), m_version(p_version) {}

void ControlResponder::handle(const Bytes& p_payload) {
    {
        std::lock_guard lock(m_mutex);
        if (m_silent || p_payload.empty()) {
            return;
        }
        if (p_payload[0] == CONTROL_SET_MODE && p_payload.size() >= 2 && m_ackEnabled) {
            std::optional<std::uint8_t> mode = p_payload[1];
            const auto reply = m_modeReplies.find(p_payload[1]);
            if (reply != m_modeReplies.end()) {
                mode = reply->second;
            }
            if (mode) {
                m_linkMode = *mode;
                m_sender(encodeFrame(CONTROL_FRAME, {CONTROL_MODE_ACK, *mode}));
            }
        } else if (p_payload[0] == CONTROL_VERSION_REQUEST && m_versionEnabled) {
            Bytes answer(1 + m_version.size());
            answer[0] = CONTROL_VERSION_REPORT;
            std::copy(m_version.begin(), m_version.end(), answer.begin() + 1);
            m_sender(encodeFrame(CONTROL_FRAME, answer));
        }
    }
    m_modeChanged.notify_all();
}

bool ControlResponder::speakingLocked(const std::function<bool(std::uint8_t)>& p_allowed) const {
    return !m_silent && m_linkMode != 0 && p_allowed(m_linkMode);
}

bool ControlResponder::sendIf(const std::function<bool(std::uint8_t)>& p_allowed, Bytes p_frame) {
    std::lock_guard lock(m_mutex);
    if (!speakingLocked(p_allowed)) {
        return false;
    }
    m_sender(std::move(p_frame));
    return true;
}

bool ControlResponder::speaking(const std::function<bool(std::uint8_t)>& p_allowed) const {
    std::lock_guard lock(m_mutex);
    return speakingLocked(p_allowed);
}

void ControlResponder::forgetMode() {
    {
        std::lock_guard lock(m_mutex);
        m_linkMode = 0;
    }
    m_modeChanged.notify_all();
}

std::uint8_t ControlResponder::linkMode() const {
    std::lock_guard lock(m_mutex);
    return m_linkMode;
}

bool ControlResponder::waitForLinkMode(std::uint8_t p_mode, std::chrono::milliseconds p_timeout) const {
    std::unique_lock lock(m_mutex);
    return m_modeChanged.wait_for(lock, p_timeout, [&] { return m_linkMode == p_mode; });
}

void ControlResponder::setAckEnabled(bool p_enabled) {
    std::lock_guard lock(m_mutex);
    m_ackEnabled = p_enabled;
}

void ControlResponder::setModeReply(std::uint8_t p_requested, std::optional<std::uint8_t> p_answer) {
    std::lock_guard lock(m_mutex);
    m_modeReplies[p_requested] = p_answer;
}

void ControlResponder::clearModeReplies() {
    std::lock_guard lock(m_mutex);
    m_modeReplies.clear();
}

void ControlResponder::setVersion(const Version& p_version) {
    std::lock_guard lock(m_mutex);
    m_version = p_version;
}

void ControlResponder::setVersionEnabled(bool p_enabled) {
    std::lock_guard lock(m_mutex);
    m_versionEnabled = p_enabled;
}

void ControlResponder::setSilent(bool p_silent) {
    std::lock_guard lock(m_mutex);
    m_silent = p_silent;
}

} // namespace cablesim
