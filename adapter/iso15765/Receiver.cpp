#include "adapter/iso15765/Receiver.h"

#include <algorithm>
#include <array>

namespace velkorrp::iso15765 {

Receiver::Receiver(std::size_t p_maxSessions, Padding p_padding)
    : m_maxSessions(p_maxSessions), m_padding(p_padding) {}

bool Receiver::setFlowControl(const FlowControl& p_entry) {
    FlowControl entry = p_entry;
    entry.incoming = p_entry.incoming.normalized();
    entry.outgoing = p_entry.outgoing.normalized();
    const auto found = m_table.find(entry.incoming);
    if (found != m_table.end()) {
        found->second = entry;
        return true;
    }
    if (m_table.size() >= MAX_FLOW_CONTROLS) {
        return false;
    }
    m_table.emplace(entry.incoming, entry);
    return true;
}

std::size_t Receiver::heldBytes() const {
    std::size_t bytes = 0;
    for (const auto& [from, session] : m_sessions) {
        bytes += session.data.capacity();
    }
    return bytes;
}

std::optional<TimePoint> Receiver::deadline() const {
    std::optional<TimePoint> earliest;
    for (const auto& [from, session] : m_sessions) {
        if (!earliest || session.deadline < *earliest) {
            earliest = session.deadline;
        }
    }
    return earliest;
}

bool Receiver::readsExtended(std::uint32_t p_identifier) const {
    // A session that runs keeps the addressing it began with, whatever the table says since.
    const auto named = [p_identifier](const Address& p_address) {
        return p_address.extended && p_address.identifier == p_identifier;
    };
    return std::any_of(m_table.begin(), m_table.end(),
                       [&](const auto& p_entry) { return named(p_entry.first); }) ||
           std::any_of(m_sessions.begin(), m_sessions.end(),
                       [&](const auto& p_entry) { return named(p_entry.first); });
}

Actions Receiver::onFrame(const Frame& p_frame, TimePoint p_now) {
    Actions out;
    Address from{p_frame.identifier, readsExtended(p_frame.identifier), 0};
    if (from.extended) {
        if (p_frame.length < 1) {
            return out;
        }
        from.extension = p_frame.bytes[0];
    }
    const std::span<const std::uint8_t> pdu = p_frame.data().subspan(from.offset());
    if (pdu.empty()) {
        return out;
    }
    // A frame after the session's time ran out (taken before the timer's call) finds it ended, as the
    // timer would have ended it.
    if (const auto found = m_sessions.find(from);
        found != m_sessions.end() && found->second.deadline <= p_now) {
        fail(found, ReceiveFailure::TimedOut, out);
    }
    switch (pdu[0] >> 4) {
    case PCI_SINGLE:
        singleFrame(from, pdu, p_now, out);
        break;
    case PCI_FIRST:
        firstFrame(from, pdu, p_now, out);
        break;
    case PCI_CONSECUTIVE:
        consecutiveFrame(from, pdu, p_now, out);
        break;
    default:
        break; // a flow control is the sender's; types 4 to 15 are reserved
    }
    return out;
}

void Receiver::singleFrame(const Address& p_from, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                           Actions& p_out) {
    const std::size_t length = p_pdu[0] & 0x0F;
    if (length == 0 || length > singleFrameCapacity(p_from.extended) || p_pdu.size() < 1 + length) {
        return;
    }
    if (const auto found = m_sessions.find(p_from); found != m_sessions.end()) {
        fail(found, ReceiveFailure::Interrupted, p_out);
    }
    p_out.deliver.push_back(
        Message{p_from, {p_pdu.begin() + 1, p_pdu.begin() + 1 + static_cast<std::ptrdiff_t>(length)}, p_now});
}

void Receiver::firstFrame(const Address& p_from, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                          Actions& p_out) {
    if (p_pdu.size() + p_from.offset() != FRAME_SIZE) {
        return; // a first frame is always a whole frame
    }
    const std::size_t announced = ((p_pdu[0] & 0x0Fu) << 8) | p_pdu[1];
    bool tooLarge = false;
    if (announced == 0) {
        // The escape: a 32-bit length follows. Meaningful only above 4095, which this side cannot take.
        const std::size_t escaped = (std::size_t{p_pdu[2]} << 24) | (std::size_t{p_pdu[3]} << 16) |
                                    (std::size_t{p_pdu[4]} << 8) | p_pdu[5];
        if (escaped <= MAX_MESSAGE_SIZE) {
            return;
        }
        tooLarge = true;
    } else if (announced <= singleFrameCapacity(p_from.extended)) {
        return; // would have fitted a single frame: not answered
    }
    // A valid first frame begins anew whatever this sender had running.
    if (const auto found = m_sessions.find(p_from); found != m_sessions.end()) {
        fail(found, ReceiveFailure::Interrupted, p_out);
    }
    const auto entry = m_table.find(p_from);
    if (entry == m_table.end()) {
        return; // not ours to answer: nothing of it is delivered
    }
    if (tooLarge || m_sessions.size() >= m_maxSessions) {
        flowControl(entry->second, FLOW_OVERFLOW, p_out);
        p_out.errors.push_back({p_from, tooLarge ? ReceiveFailure::TooLarge : ReceiveFailure::NoRoom});
        return;
    }
    Session session;
    session.answer = entry->second;
    session.size = announced;
    session.data.reserve(announced);
    session.data.assign(p_pdu.begin() + 2, p_pdu.end());
    session.blockLeft = session.answer.blockSize;
    session.deadline = p_now + N_CR;
    m_sessions.emplace(p_from, std::move(session));
    p_out.firstFrames.push_back({p_from, announced, p_now});
    flowControl(entry->second, FLOW_CONTINUE, p_out);
}

void Receiver::consecutiveFrame(const Address& p_from, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                                Actions& p_out) {
    const auto found = m_sessions.find(p_from);
    if (found == m_sessions.end()) {
        return;
    }
    Session& session = found->second;
    if ((p_pdu[0] & 0x0F) != session.nextSequence) {
        fail(found, ReceiveFailure::WrongSequence, p_out);
        return;
    }
    const std::size_t carried =
        std::min(FRAME_SIZE - 1 - p_from.offset(), session.size - session.data.size());
    if (p_pdu.size() < 1 + carried) {
        return; // cut short: it cannot carry its bytes
    }
    session.data.insert(session.data.end(), p_pdu.begin() + 1,
                        p_pdu.begin() + 1 + static_cast<std::ptrdiff_t>(carried));
    session.nextSequence = static_cast<std::uint8_t>((session.nextSequence + 1) & 0x0F);
    if (session.data.size() == session.size) {
        p_out.deliver.push_back(Message{p_from, std::move(session.data), p_now});
        m_sessions.erase(found);
        return;
    }
    session.deadline = p_now + N_CR;
    if (session.answer.blockSize != 0 && --session.blockLeft == 0) {
        session.blockLeft = session.answer.blockSize;
        flowControl(session.answer, FLOW_CONTINUE, p_out);
    }
}

void Receiver::flowControl(const FlowControl& p_answer, std::uint8_t p_status, Actions& p_out) const {
    const std::array<std::uint8_t, 3> body{static_cast<std::uint8_t>((PCI_FLOW << 4) | p_status),
                                           p_answer.blockSize, p_answer.stMin};
    p_out.send.push_back({makeFrame(p_answer.outgoing, body, m_padding), 0});
}

void Receiver::fail(std::map<Address, Session>::iterator p_session, ReceiveFailure p_reason, Actions& p_out) {
    p_out.errors.push_back({p_session->first, p_reason});
    m_sessions.erase(p_session);
}

Actions Receiver::onTime(TimePoint p_now) {
    Actions out;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        const auto current = it++;
        if (current->second.deadline <= p_now) {
            fail(current, ReceiveFailure::TimedOut, out);
        }
    }
    return out;
}

} // namespace velkorrp::iso15765
