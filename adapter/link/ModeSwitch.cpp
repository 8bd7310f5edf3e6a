#include "adapter/link/ModeSwitch.h"

#include <utility>

namespace velkorrp {

ModeSwitch::ModeSwitch(Framer& p_framer, std::int32_t p_normalMode, std::size_t p_capacity)
    : m_framer(p_framer), m_normalMode(p_normalMode), m_capacity(p_capacity) {}

std::int32_t ModeSwitch::targetOf(LinkAction p_action) const {
    return p_action == LinkAction::SwitchUp ? HIGH_SPEED_LINK_MODE : m_normalMode;
}

void ModeSwitch::arrived(std::unique_ptr<Message> p_message, LinkAction p_action, Clock::time_point p_now) {
    if (m_phase == Phase::Idle) {
        if (p_action == LinkAction::None) {
            m_released.push_back(std::move(p_message));
            return;
        }
        begin(p_action, p_now);
    }
    hold(std::move(p_message), p_action);
}

void ModeSwitch::hold(std::unique_ptr<Message> p_message, LinkAction p_action) {
    m_heldBytes += p_message->data().size();
    m_held.push_back({std::move(p_message), p_action});
    while (m_heldBytes > m_capacity && m_held.size() > 1) {
        m_heldBytes -= m_held.front().message->data().size();
        m_held.pop_front();
    }
}

void ModeSwitch::begin(LinkAction p_action, Clock::time_point p_now) {
    m_running = p_action;
    if (p_action == LinkAction::SwitchUp) {
        m_phase = Phase::Pausing;
        m_deadline = p_now + SWITCH_UP_PAUSE;
    } else {
        request(targetOf(p_action), p_now);
    }
}

void ModeSwitch::request(std::int32_t p_mode, Clock::time_point p_now) {
    m_request = p_mode;
    m_phase = Phase::AwaitingAck;
    m_deadline = p_now + ACK_WAIT;
}

void ModeSwitch::acknowledged(std::uint8_t p_mode, Clock::time_point p_now) {
    // An acknowledgement during the pause answers some earlier request, not this switch.
    if (m_phase == Phase::AwaitingAck) {
        finish(p_mode == targetOf(m_running), p_now);
    }
}

void ModeSwitch::tick(Clock::time_point p_now) {
    if (m_phase == Phase::Idle || p_now < m_deadline) {
        return;
    }
    if (m_phase == Phase::Pausing) {
        request(targetOf(m_running), p_now);
    } else {
        finish(false, p_now);
    }
}

void ModeSwitch::finish(bool p_accepted, Clock::time_point p_now) {
    const LinkAction done = m_running;
    m_phase = Phase::Idle;
    m_running = LinkAction::None;
    while (!m_held.empty()) {
        Held& next = m_held.front();
        if (next.action != LinkAction::None && next.action != done) {
            // This message asks for the other switch: it and what follows wait for that one.
            begin(next.action, p_now);
            next.action = m_running;
            return;
        }
        if (!p_accepted && done == LinkAction::SwitchUp && next.action == LinkAction::SwitchUp) {
            m_framer.markSwitchRefused(*next.message);
        }
        m_heldBytes -= next.message->data().size();
        m_released.push_back(std::move(next.message));
        m_held.pop_front();
    }
}

std::optional<ModeSwitch::Clock::time_point> ModeSwitch::deadline() const {
    if (m_phase == Phase::Idle) {
        return std::nullopt;
    }
    return m_deadline;
}

std::unique_ptr<Message> ModeSwitch::takeReleased() {
    if (m_released.empty()) {
        return nullptr;
    }
    std::unique_ptr<Message> next = std::move(m_released.front());
    m_released.pop_front();
    return next;
}

std::optional<std::int32_t> ModeSwitch::takeModeRequest() {
    return std::exchange(m_request, std::nullopt);
}

} // namespace velkorrp
