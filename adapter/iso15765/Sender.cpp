#include "adapter/iso15765/Sender.h"

#include <algorithm>
#include <array>

namespace velkorrp::iso15765 {

Sender::Sender(std::size_t p_maxTransfers, std::size_t p_maxWaits, Padding p_padding)
    : m_maxTransfers(p_maxTransfers), m_maxWaits(p_maxWaits), m_padding(p_padding) {}

std::size_t Sender::transferCount() const {
    std::size_t count = 0;
    for (const auto& [to, queue] : m_queues) {
        count += queue.size();
    }
    return count;
}

Sender::Started Sender::start(const Address& p_to, const Address& p_flowFrom,
                              std::vector<std::uint8_t> p_data, TimePoint p_now,
                              std::chrono::microseconds p_leastSeparation) {
    Started started;
    const Address destination = p_to.normalized();
    const Address flowFrom = p_flowFrom.normalized();
    if (p_data.empty() || p_data.size() > MAX_MESSAGE_SIZE || transferCount() >= m_maxTransfers) {
        return started;
    }
    // Flow controls on one identifier tell their transfers apart only by distinct address bytes.
    const auto ambiguous = [&flowFrom](const Address& p_other) {
        return p_other.identifier == flowFrom.identifier &&
               (!p_other.extended || !flowFrom.extended || p_other.extension == flowFrom.extension);
    };
    for (const auto& [to, queue] : m_queues) {
        const bool shared = std::any_of(queue.begin(), queue.end(), [&](const Transfer& p_transfer) {
            return ambiguous(p_transfer.flowFrom);
        });
        if (shared && to != destination) {
            return started;
        }
    }
    Transfer transfer;
    transfer.id = m_nextId++;
    transfer.to = destination;
    transfer.flowFrom = flowFrom;
    transfer.data = std::move(p_data);
    transfer.leastSeparation = p_leastSeparation;
    started.id = transfer.id;
    std::deque<Transfer>& queue = m_queues[destination];
    queue.push_back(std::move(transfer));
    if (queue.size() == 1) {
        begin(queue.front(), p_now, started.actions);
    }
    return started;
}

void Sender::begin(Transfer& p_transfer, TimePoint p_now, Actions& p_out) {
    const std::size_t size = p_transfer.data.size();
    std::array<std::uint8_t, FRAME_SIZE> body{};
    std::size_t length = 0;
    if (size <= singleFrameCapacity(p_transfer.to.extended)) {
        body[0] = static_cast<std::uint8_t>((PCI_SINGLE << 4) | size);
        std::copy(p_transfer.data.begin(), p_transfer.data.end(), body.begin() + 1);
        length = 1 + size;
        p_transfer.sent = size;
    } else {
        // 1H LL and as much of the message as the rest of the frame holds.
        body[0] = static_cast<std::uint8_t>((PCI_FIRST << 4) | (size >> 8));
        body[1] = static_cast<std::uint8_t>(size);
        const std::size_t carried = FRAME_SIZE - 2 - p_transfer.to.offset();
        std::copy_n(p_transfer.data.begin(), carried, body.begin() + 2);
        length = 2 + carried;
        p_transfer.sent = carried;
    }
    p_transfer.phase = Phase::Writing;
    p_transfer.due = p_now + N_AS;
    p_out.send.push_back({makeFrame(p_transfer.to, std::span(body).first(length), m_padding), p_transfer.id});
}

void Sender::sendConsecutive(Transfer& p_transfer, TimePoint p_now, Actions& p_out) {
    std::array<std::uint8_t, FRAME_SIZE> body{};
    body[0] = static_cast<std::uint8_t>((PCI_CONSECUTIVE << 4) | p_transfer.sequence);
    const std::size_t carried =
        std::min(FRAME_SIZE - 1 - p_transfer.to.offset(), p_transfer.data.size() - p_transfer.sent);
    std::copy_n(p_transfer.data.begin() + static_cast<std::ptrdiff_t>(p_transfer.sent), carried,
                body.begin() + 1);
    p_transfer.sent += carried;
    p_transfer.sequence = static_cast<std::uint8_t>((p_transfer.sequence + 1) & 0x0F);
    p_transfer.phase = Phase::Writing;
    p_transfer.due = p_now + N_AS;
    p_out.send.push_back(
        {makeFrame(p_transfer.to, std::span(body).first(1 + carried), m_padding), p_transfer.id});
}

void Sender::pace(Transfer& p_transfer, TimePoint p_due, TimePoint p_now, Actions& p_out) {
    p_transfer.phase = Phase::Pacing;
    p_transfer.due = p_due;
    if (p_due <= p_now) {
        sendConsecutive(p_transfer, p_now, p_out);
    }
}

Actions Sender::written(TransferId p_id, bool p_ok, TimePoint p_now) {
    Actions out;
    for (auto queue = m_queues.begin(); queue != m_queues.end(); ++queue) {
        Transfer& transfer = queue->second.front();
        if (transfer.id != p_id) {
            continue;
        }
        if (transfer.phase != Phase::Writing) {
            break; // no frame of it is out: a report twice, or for a frame given before a cancel
        }
        if (!p_ok) {
            finish(queue, TransferResult::Failed, TransmitFailure::WriteFailed, p_now, out);
            break; // the transfer is gone
        }
        if (transfer.sent == transfer.data.size()) {
            finish(queue, TransferResult::Completed, TransmitFailure::None, p_now, out);
            break;
        }
        if (!transfer.flowSeen) {
            transfer.phase = Phase::AwaitingFlow; // the first frame went out
            transfer.due = p_now + N_BS;
        } else {
            transfer.lastWritten = p_now;
            if (transfer.blockSize != 0 && --transfer.blockLeft == 0) {
                transfer.phase = Phase::AwaitingFlow;
                transfer.due = p_now + N_BS;
            } else {
                pace(transfer, p_now + transfer.separation, p_now, out);
            }
        }
        if (transfer.phase == Phase::AwaitingFlow && transfer.earlyFlow) {
            const std::array<std::uint8_t, 3> early = *transfer.earlyFlow;
            transfer.earlyFlow.reset();
            flowControl(queue, early, p_now, out);
        }
        break;
    }
    return out;
}

Actions Sender::onFrame(const Frame& p_frame, TimePoint p_now) {
    Actions out;
    for (auto queue = m_queues.begin(); queue != m_queues.end(); ++queue) {
        Transfer& transfer = queue->second.front();
        const Address& from = transfer.flowFrom;
        // The frame handed out and not yet reported is the one a flow control answers: the first
        // frame, or the last of a block.
        const bool asking = transfer.phase == Phase::Writing && transfer.sent < transfer.data.size() &&
                            (!transfer.flowSeen || (transfer.blockSize != 0 && transfer.blockLeft == 1));
        if ((transfer.phase != Phase::AwaitingFlow && !asking) || from.identifier != p_frame.identifier) {
            continue;
        }
        if (from.extended && (p_frame.length < 1 || p_frame.bytes[0] != from.extension)) {
            continue;
        }
        const std::span<const std::uint8_t> pdu =
            p_frame.data().subspan(std::min<std::size_t>(from.offset(), p_frame.length));
        if (pdu.size() < 3 || (pdu[0] >> 4) != PCI_FLOW) {
            continue; // not a flow control as this transfer reads the identifier (normal or extended)
        }
        if (asking) {
            transfer.earlyFlow = std::array<std::uint8_t, 3>{pdu[0], pdu[1], pdu[2]};
            break;
        }
        flowControl(queue, pdu, p_now, out);
        break; // flowFrom serves one destination: no other transfer waits on this address
    }
    return out;
}

void Sender::flowControl(Queues::iterator p_queue, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                         Actions& p_out) {
    Transfer& transfer = p_queue->second.front();
    switch (p_pdu[0] & 0x0F) {
    case FLOW_CONTINUE: {
        if (!transfer.flowSeen) {
            transfer.flowSeen = true;
            transfer.blockSize = p_pdu[1];
            transfer.separation = std::max(separationTime(p_pdu[2]), transfer.leastSeparation);
        }
        transfer.blockLeft = transfer.blockSize;
        transfer.waits = 0;
        // The first frame of a block keeps its distance from the last one of the block before.
        const TimePoint due =
            transfer.lastWritten ? std::max(p_now, *transfer.lastWritten + transfer.separation) : p_now;
        pace(transfer, due, p_now, p_out);
        break;
    }
    case FLOW_WAIT:
        if (++transfer.waits > m_maxWaits) {
            finish(p_queue, TransferResult::Failed, TransmitFailure::WaitLimit, p_now, p_out);
        } else {
            transfer.due = p_now + N_BS;
        }
        break;
    case FLOW_OVERFLOW:
        finish(p_queue, TransferResult::Failed, TransmitFailure::Overflow, p_now, p_out);
        break;
    default:
        finish(p_queue, TransferResult::Failed, TransmitFailure::InvalidFlowStatus, p_now, p_out);
        break;
    }
}

void Sender::finish(Queues::iterator p_queue, TransferResult p_result, TransmitFailure p_reason,
                    TimePoint p_now, Actions& p_out) {
    std::deque<Transfer>& queue = p_queue->second;
    p_out.transfers.push_back({queue.front().id, p_result, p_reason});
    queue.pop_front();
    if (queue.empty()) {
        m_queues.erase(p_queue);
        return;
    }
    begin(queue.front(), p_now, p_out);
}

Actions Sender::onTime(TimePoint p_now) {
    Actions out;
    for (auto it = m_queues.begin(); it != m_queues.end();) {
        // finish may erase this queue: step on first.
        const auto current = it++;
        Transfer& transfer = current->second.front();
        if (transfer.due > p_now) {
            continue;
        }
        switch (transfer.phase) {
        case Phase::Pacing:
            sendConsecutive(transfer, p_now, out);
            break;
        case Phase::AwaitingFlow:
            finish(current, TransferResult::Failed, TransmitFailure::FlowTimedOut, p_now, out);
            break;
        default:
            finish(current, TransferResult::Failed, TransmitFailure::WriteTimedOut, p_now, out);
            break;
        }
    }
    return out;
}

Actions Sender::cancel(TransferId p_id, TimePoint p_now) {
    Actions out;
    for (auto queue = m_queues.begin(); queue != m_queues.end(); ++queue) {
        std::deque<Transfer>& transfers = queue->second;
        const auto found = std::find_if(transfers.begin(), transfers.end(),
                                        [p_id](const Transfer& p_transfer) { return p_transfer.id == p_id; });
        if (found == transfers.end()) {
            continue;
        }
        if (found == transfers.begin()) {
            finish(queue, TransferResult::Cancelled, TransmitFailure::None, p_now, out);
        } else {
            out.transfers.push_back({p_id, TransferResult::Cancelled, TransmitFailure::None});
            transfers.erase(found);
        }
        break;
    }
    return out;
}

std::optional<TimePoint> Sender::deadline() const {
    std::optional<TimePoint> earliest;
    for (const auto& [to, queue] : m_queues) {
        if (!earliest || queue.front().due < *earliest) {
            earliest = queue.front().due;
        }
    }
    return earliest;
}

} // namespace velkorrp::iso15765
