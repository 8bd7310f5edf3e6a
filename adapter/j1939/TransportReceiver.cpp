#include "adapter/j1939/TransportReceiver.h"

#include <algorithm>

namespace velkorrp::j1939 {

namespace {

std::size_t packetsFor(std::size_t p_size) { return (p_size + PACKET_DATA_SIZE - 1) / PACKET_DATA_SIZE; }

std::uint8_t byteOf(std::size_t p_value, unsigned p_shift = 0) { return static_cast<std::uint8_t>(p_value >> p_shift); }

} // namespace

TransportReceiver::TransportReceiver(std::size_t p_maxSessions) : m_maxSessions(p_maxSessions) {}

void TransportReceiver::setHeld(std::uint8_t p_address, bool p_held) {
    if (p_address <= HIGHEST_CLAIMABLE_ADDRESS) {
        m_held.set(p_address, p_held);
    }
}

bool TransportReceiver::takes(const Frame& p_frame) {
    return p_frame.pgn == PGN_TP_CM || p_frame.pgn == PGN_TP_DT;
}

std::size_t TransportReceiver::heldBytes() const {
    std::size_t bytes = 0;
    for (const auto& [key, session] : m_sessions) {
        bytes += session.data.size();
    }
    return bytes;
}

std::optional<TimePoint> TransportReceiver::deadline() const {
    std::optional<TimePoint> earliest;
    for (const auto& [key, session] : m_sessions) {
        if (!earliest || session.deadline < *earliest) {
            earliest = session.deadline;
        }
    }
    return earliest;
}

Actions TransportReceiver::onFrame(const Frame& p_frame, TimePoint p_now) {
    Actions out;
    // A transport comes from a sender with an address of its own; a TP.CM is always eight bytes.
    if (p_frame.source >= NULL_ADDRESS || p_frame.length != FRAME_DATA_SIZE) {
        return out;
    }
    if (p_frame.pgn == PGN_TP_DT) {
        packet(p_frame, p_now, out);
        return out;
    }
    if (p_frame.pgn != PGN_TP_CM) {
        return out;
    }
    const std::uint8_t control = p_frame.bytes[0];
    if (control == CM_BAM && p_frame.destination == GLOBAL_ADDRESS) {
        announced(p_frame, true, p_now, out);
    } else if (control == CM_RTS && p_frame.destination != GLOBAL_ADDRESS) {
        announced(p_frame, false, p_now, out);
    } else if (control == CM_ABORT) {
        // The sender gives up its transfer to the frame's destination.
        const auto found = m_sessions.find(keyOf(p_frame.source, p_frame.destination));
        if (found != m_sessions.end() && found->second.pgn == readPgn(p_frame.data().subspan(5))) {
            m_sessions.erase(found);
        }
    }
    return out;
}

void TransportReceiver::announced(const Frame& p_frame, bool p_broadcast, TimePoint p_now, Actions& p_out) {
    if (!p_broadcast && !held(p_frame.destination)) {
        return; // not ours to answer
    }
    const Key key = keyOf(p_frame.source, p_frame.destination);
    // A new announcement ends whatever this sender had running to this destination.
    m_sessions.erase(key);
    const std::size_t size = p_frame.bytes[1] | (std::size_t{p_frame.bytes[2]} << 8);
    const std::size_t packets = p_frame.bytes[3];
    const std::uint32_t pgn = readPgn(p_frame.data().subspan(5));
    AbortReason refusal = AbortReason::Unspecified;
    bool refused = true;
    if (size > MAX_TRANSPORT_SIZE) {
        refusal = AbortReason::TooLarge;
    } else if (size == 0 || packets != packetsFor(size)) {
        refusal = AbortReason::Unspecified;
    } else if (m_sessions.size() >= m_maxSessions) {
        refusal = AbortReason::AlreadyInSession;
    } else {
        refused = false;
    }
    if (refused) {
        if (!p_broadcast) {
            p_out.send.push_back(connectionFrame(TRANSPORT_PRIORITY, p_frame.destination, p_frame.source, CM_ABORT,
                                                 {static_cast<std::uint8_t>(refusal), 0xFF, 0xFF, 0xFF}, pgn));
        }
        return;
    }
    Session session;
    session.broadcast = p_broadcast;
    session.priority = p_frame.priority;
    session.pgn = pgn;
    session.size = size;
    session.packets = packets;
    // 255 (and the meaningless 0) leave the number of packets per CTS to the receiver.
    const std::size_t perCts = p_frame.bytes[4];
    session.perCts = perCts == 0 ? MAX_PACKETS : perCts;
    session.data.assign(packets * PACKET_DATA_SIZE, 0xFF);
    session.received.assign(packets, false);
    session.deadline = p_now + T1;
    Session& placed = m_sessions.emplace(key, std::move(session)).first->second;
    if (!p_broadcast) {
        askWindow(key, placed, 1, p_now, p_out);
    }
}

void TransportReceiver::packet(const Frame& p_frame, TimePoint p_now, Actions& p_out) {
    const Key key = keyOf(p_frame.source, p_frame.destination);
    const auto found = m_sessions.find(key);
    if (found == m_sessions.end()) {
        return;
    }
    Session& session = found->second;
    if (session.deadline <= p_now) {
        // The packet came after the session's time ran out (the frame may be taken before the timer's
        // call): the session ends as the timer would have ended it, and the packet with it.
        expire(key, session, p_out);
        return;
    }
    const std::size_t sequence = p_frame.bytes[0];
    if (session.broadcast) {
        packetOfBroadcast(key, session, sequence, p_frame, p_now, p_out);
    } else {
        packetOfTransfer(key, session, sequence, p_frame, p_now, p_out);
    }
}

void TransportReceiver::packetOfBroadcast(Key p_key, Session& p_session, std::size_t p_sequence, const Frame& p_frame,
                                          TimePoint p_now, Actions& p_out) {
    if (p_sequence != p_session.receivedCount + 1) {
        m_sessions.erase(p_key); // missing, repeated or out of sequence: the broadcast is lost
        return;
    }
    std::copy_n(p_frame.bytes.begin() + 1, PACKET_DATA_SIZE,
                p_session.data.begin() + static_cast<std::ptrdiff_t>((p_sequence - 1) * PACKET_DATA_SIZE));
    p_session.received[p_sequence - 1] = true;
    ++p_session.receivedCount;
    if (p_session.receivedCount == p_session.packets) {
        deliver(p_key, p_session, p_now, p_out);
        return;
    }
    p_session.deadline = p_now + T1;
}

void TransportReceiver::packetOfTransfer(Key p_key, Session& p_session, std::size_t p_sequence, const Frame& p_frame,
                                         TimePoint p_now, Actions& p_out) {
    if (p_sequence == 0 || p_sequence > p_session.packets) {
        abort(p_key, p_session.pgn, AbortReason::BadSequence, p_out);
        return;
    }
    if (p_session.received[p_sequence - 1]) {
        // A packet sent again that arrived already: ignored, unless it ends the window, which is then
        // judged as if it had come the first time.
        if (p_sequence != p_session.windowLast) {
            return;
        }
    } else if (p_sequence < p_session.windowFirst || p_sequence > p_session.windowLast) {
        abort(p_key, p_session.pgn, AbortReason::BadSequence, p_out);
        return;
    } else {
        std::copy_n(p_frame.bytes.begin() + 1, PACKET_DATA_SIZE,
                    p_session.data.begin() + static_cast<std::ptrdiff_t>((p_sequence - 1) * PACKET_DATA_SIZE));
        p_session.received[p_sequence - 1] = true;
        ++p_session.receivedCount;
    }
    p_session.deadline = p_now + T1;

    const auto first = p_session.received.begin() + static_cast<std::ptrdiff_t>(p_session.windowFirst - 1);
    const auto last = p_session.received.begin() + static_cast<std::ptrdiff_t>(p_session.windowLast);
    const auto missing = std::find(first, last, false);
    if (p_sequence != p_session.windowLast && missing != last) {
        return; // more of this window to come
    }
    if (missing != last) {
        // The window's last packet came but one before it did not: ask again from the first missing.
        if (++p_session.retransmits > MAX_RETRANSMITS) {
            abort(p_key, p_session.pgn, AbortReason::RetransmitLimit, p_out);
            return;
        }
        askWindow(p_key, p_session, static_cast<std::size_t>(missing - p_session.received.begin()) + 1, p_now, p_out);
        return;
    }
    if (p_session.receivedCount < p_session.packets) {
        const auto next = std::find(p_session.received.begin(), p_session.received.end(), false);
        askWindow(p_key, p_session, static_cast<std::size_t>(next - p_session.received.begin()) + 1, p_now, p_out);
        return;
    }
    const auto source = static_cast<std::uint8_t>(p_key >> 8);
    const auto destination = static_cast<std::uint8_t>(p_key);
    p_out.send.push_back(connectionFrame(TRANSPORT_PRIORITY, destination, source, CM_EOM_ACK,
                                         {byteOf(p_session.size), byteOf(p_session.size, 8),
                                          byteOf(p_session.packets), 0xFF},
                                         p_session.pgn));
    deliver(p_key, p_session, p_now, p_out);
}

void TransportReceiver::askWindow(Key p_key, Session& p_session, std::size_t p_first, TimePoint p_now,
                                  Actions& p_out) {
    const std::size_t count = std::min(p_session.perCts, p_session.packets - p_first + 1);
    p_session.windowFirst = p_first;
    p_session.windowLast = p_first + count - 1;
    p_session.deadline = p_now + T2;
    p_out.send.push_back(connectionFrame(TRANSPORT_PRIORITY, static_cast<std::uint8_t>(p_key),
                                         static_cast<std::uint8_t>(p_key >> 8), CM_CTS,
                                         {byteOf(count), byteOf(p_first), 0xFF, 0xFF}, p_session.pgn));
}

void TransportReceiver::abort(Key p_key, std::uint32_t p_pgn, AbortReason p_reason, Actions& p_out) {
    p_out.send.push_back(connectionFrame(TRANSPORT_PRIORITY, static_cast<std::uint8_t>(p_key),
                                         static_cast<std::uint8_t>(p_key >> 8), CM_ABORT,
                                         {static_cast<std::uint8_t>(p_reason), 0xFF, 0xFF, 0xFF}, p_pgn));
    m_sessions.erase(p_key);
}

void TransportReceiver::deliver(Key p_key, Session& p_session, TimePoint p_now, Actions& p_out) {
    Message message;
    message.priority = p_session.priority;
    message.pgn = p_session.pgn;
    message.source = static_cast<std::uint8_t>(p_key >> 8);
    message.destination = static_cast<std::uint8_t>(p_key);
    message.data = std::move(p_session.data);
    message.data.resize(p_session.size);
    message.time = p_now;
    p_out.deliver.push_back(std::move(message));
    m_sessions.erase(p_key);
}

Actions TransportReceiver::onTime(TimePoint p_now) {
    Actions out;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        const auto current = it++;
        if (current->second.deadline <= p_now) {
            expire(current->first, current->second, out);
        }
    }
    return out;
}

void TransportReceiver::expire(Key p_key, const Session& p_session, Actions& p_out) {
    if (p_session.broadcast) {
        m_sessions.erase(p_key);
    } else {
        abort(p_key, p_session.pgn, AbortReason::Timeout, p_out);
    }
}

} // namespace velkorrp::j1939
