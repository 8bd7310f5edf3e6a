#include "adapter/j1939/TransportSender.h"

#include <algorithm>

namespace velkorrp::j1939 {

namespace {

std::uint8_t byteOf(std::size_t p_value, unsigned p_shift = 0) { return static_cast<std::uint8_t>(p_value >> p_shift); }

} // namespace

TransportSender::TransportSender(std::size_t p_maxTransfers) : m_maxTransfers(p_maxTransfers) {}

TransportSender::Key TransportSender::keyOf(const Transfer& p_transfer) {
    const std::uint8_t destination = p_transfer.broadcast ? GLOBAL_ADDRESS : p_transfer.message.destination;
    return static_cast<Key>((p_transfer.message.source << 8) | destination);
}

std::size_t TransportSender::transferCount() const {
    std::size_t count = 0;
    for (const auto& [key, queue] : m_queues) {
        count += queue.size();
    }
    return count;
}

TransportSender::Started TransportSender::start(const Message& p_message, bool p_broadcast, TimePoint p_now,
                                                std::chrono::milliseconds p_spacing) {
    Started started;
    const std::size_t size = p_message.data.size();
    const bool broadcast = p_broadcast || p_message.destination == GLOBAL_ADDRESS;
    if (size < MIN_TRANSPORT_SIZE || size > MAX_TRANSPORT_SIZE || p_message.source >= NULL_ADDRESS ||
        (!broadcast && p_message.destination >= NULL_ADDRESS) || transferCount() >= m_maxTransfers) {
        return started;
    }
    Transfer transfer;
    transfer.id = m_nextId++;
    transfer.message = p_message;
    transfer.message.priority = static_cast<std::uint8_t>(p_message.priority & 7);
    transfer.broadcast = broadcast;
    transfer.spacing = std::clamp(p_spacing, MIN_BAM_SPACING, MAX_BAM_SPACING);
    transfer.packets = (size + PACKET_DATA_SIZE - 1) / PACKET_DATA_SIZE;
    started.id = transfer.id;
    std::deque<Transfer>& queue = m_queues[keyOf(transfer)];
    queue.push_back(std::move(transfer));
    if (queue.size() == 1) {
        begin(queue.front(), p_now, started.actions);
    }
    return started;
}

void TransportSender::begin(Transfer& p_transfer, TimePoint p_now, Actions& p_out) {
    const Message& message = p_transfer.message;
    const std::size_t size = message.data.size();
    const std::array<std::uint8_t, 4> fields{byteOf(size), byteOf(size, 8), byteOf(p_transfer.packets), 0xFF};
    p_transfer.next = 1;
    if (p_transfer.broadcast) {
        p_out.send.push_back(
            connectionFrame(message.priority, message.source, GLOBAL_ADDRESS, CM_BAM, fields, message.pgn));
        p_transfer.phase = Phase::Sending;
        p_transfer.windowLast = p_transfer.packets;
        p_transfer.due = p_now + p_transfer.spacing;
    } else {
        p_out.send.push_back(
            connectionFrame(message.priority, message.source, message.destination, CM_RTS, fields, message.pgn));
        p_transfer.phase = Phase::AwaitingCts;
        p_transfer.due = p_now + T3;
    }
}

void TransportSender::sendPacket(Transfer& p_transfer, TimePoint p_now, Actions& p_out) {
    const Message& message = p_transfer.message;
    std::array<std::uint8_t, FRAME_DATA_SIZE> data{};
    data.fill(0xFF);
    data[0] = byteOf(p_transfer.next);
    const std::size_t offset = (p_transfer.next - 1) * PACKET_DATA_SIZE;
    const std::size_t count = std::min(PACKET_DATA_SIZE, message.data.size() - offset);
    std::copy_n(message.data.begin() + static_cast<std::ptrdiff_t>(offset), count, data.begin() + 1);
    p_out.send.push_back(Frame::make(message.priority, PGN_TP_DT, message.source,
                                     p_transfer.broadcast ? GLOBAL_ADDRESS : message.destination, data));
    ++p_transfer.next;
    if (p_transfer.broadcast) {
        if (p_transfer.next > p_transfer.packets) {
            finish(keyOf(p_transfer), TransferResult::Completed, AbortReason::Unspecified, p_now, p_out);
            return;
        }
        p_transfer.due = p_now + p_transfer.spacing;
    } else if (p_transfer.next > p_transfer.windowLast) {
        p_transfer.phase = p_transfer.windowLast == p_transfer.packets ? Phase::AwaitingAck : Phase::AwaitingCts;
        p_transfer.due = p_now + T3;
    } else {
        p_transfer.due = p_now; // the next packet is due as soon as this one is written
    }
}

Actions TransportSender::onFrame(const Frame& p_frame, TimePoint p_now) {
    Actions out;
    if (p_frame.pgn != PGN_TP_CM || p_frame.length != FRAME_DATA_SIZE || p_frame.destination >= NULL_ADDRESS) {
        return out;
    }
    // Answers come from the transfer's destination to its source.
    const auto found = m_queues.find(static_cast<Key>((p_frame.destination << 8) | p_frame.source));
    if (found == m_queues.end() || found->second.empty()) {
        return out;
    }
    Transfer& transfer = found->second.front();
    if (transfer.broadcast || transfer.phase == Phase::Waiting ||
        readPgn(p_frame.data().subspan(5)) != transfer.message.pgn) {
        return out;
    }
    cmFrame(transfer, p_frame, p_now, out);
    return out;
}

void TransportSender::cmFrame(Transfer& p_transfer, const Frame& p_frame, TimePoint p_now, Actions& p_out) {
    const Key key = keyOf(p_transfer);
    switch (p_frame.bytes[0]) {
    case CM_CTS: {
        const std::size_t count = p_frame.bytes[1];
        const std::size_t next = p_frame.bytes[2];
        if (p_transfer.phase == Phase::Sending) {
            abortAndFinish(key, AbortReason::CtsDuringTransfer, p_now, p_out);
        } else if (count == 0) {
            p_transfer.phase = Phase::Held;
            p_transfer.due = p_now + T4;
        } else if (next == 0 || next > p_transfer.packets) {
            abortAndFinish(key, AbortReason::BadSequence, p_now, p_out);
        } else {
            p_transfer.phase = Phase::Sending;
            p_transfer.next = next;
            p_transfer.windowLast = std::min(p_transfer.packets, next + count - 1);
            sendPacket(p_transfer, p_now, p_out);
        }
        break;
    }
    case CM_EOM_ACK:
        if (p_transfer.phase == Phase::AwaitingAck) {
            finish(key, TransferResult::Completed, AbortReason::Unspecified, p_now, p_out);
        }
        break;
    case CM_ABORT:
        finish(key, TransferResult::Aborted, static_cast<AbortReason>(p_frame.bytes[1]), p_now, p_out);
        break;
    default:
        break;
    }
}

void TransportSender::finish(Key p_key, TransferResult p_result, AbortReason p_reason, TimePoint p_now,
                             Actions& p_out) {
    std::deque<Transfer>& queue = m_queues.at(p_key);
    p_out.transfers.push_back({queue.front().id, p_result, p_reason});
    queue.pop_front();
    if (queue.empty()) {
        m_queues.erase(p_key);
        return;
    }
    begin(queue.front(), p_now, p_out);
}

void TransportSender::abortAndFinish(Key p_key, AbortReason p_reason, TimePoint p_now, Actions& p_out) {
    const Message& message = m_queues.at(p_key).front().message;
    p_out.send.push_back(connectionFrame(TRANSPORT_PRIORITY, message.source, message.destination, CM_ABORT,
                                         {static_cast<std::uint8_t>(p_reason), 0xFF, 0xFF, 0xFF}, message.pgn));
    finish(p_key, p_reason == AbortReason::Timeout ? TransferResult::TimedOut : TransferResult::Aborted, p_reason,
           p_now, p_out);
}

Actions TransportSender::onTime(TimePoint p_now) {
    Actions out;
    for (auto it = m_queues.begin(); it != m_queues.end();) {
        // finish may erase this queue: step on first.
        const auto current = it++;
        Transfer& transfer = current->second.front();
        if (transfer.due > p_now) {
            continue;
        }
        if (transfer.phase == Phase::Sending) {
            sendPacket(transfer, p_now, out);
        } else {
            abortAndFinish(current->first, AbortReason::Timeout, p_now, out);
        }
    }
    return out;
}

Actions TransportSender::cancel(TransferId p_id, TimePoint p_now) {
    Actions out;
    for (auto& [key, queue] : m_queues) {
        const auto found =
            std::find_if(queue.begin(), queue.end(), [p_id](const Transfer& p_t) { return p_t.id == p_id; });
        if (found == queue.end()) {
            continue;
        }
        if (found != queue.begin()) {
            out.transfers.push_back({p_id, TransferResult::Cancelled, AbortReason::Unspecified});
            queue.erase(found);
            return out;
        }
        // A running connected transfer is aborted at its receiver; a broadcast just stops (its receivers
        // time out).
        if (!found->broadcast) {
            const Message& message = found->message;
            out.send.push_back(connectionFrame(TRANSPORT_PRIORITY, message.source, message.destination, CM_ABORT,
                                               {static_cast<std::uint8_t>(AbortReason::Unspecified), 0xFF, 0xFF,
                                                0xFF},
                                               message.pgn));
        }
        finish(key, TransferResult::Cancelled, AbortReason::Unspecified, p_now, out);
        return out;
    }
    return out;
}

std::optional<TimePoint> TransportSender::deadline() const {
    std::optional<TimePoint> earliest;
    for (const auto& [key, queue] : m_queues) {
        if (!earliest || queue.front().due < *earliest) {
            earliest = queue.front().due;
        }
    }
    return earliest;
}

} // namespace velkorrp::j1939
