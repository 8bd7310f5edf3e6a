#pragma once

#include "adapter/j1939/Frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace velkorrp::j1939 {

// The sending side of the J1939-21 transport protocol for messages of 9 to 1785 bytes. A state machine
// without threads or clocks of its own:
//
//   start(message, broadcast, now)  a message to send; gives its id, or none when it cannot be sent
//   onFrame(frame, now)             a received frame (the CTS, acknowledgements and aborts it waits for)
//   onTime(now)                     call it at deadline() (or later)
//   cancel(id, now)                 give a transfer up (a client leaves)
//
// Each returns the frames to write and the transfers that ended (TransferOutcome, once per id).
//
// BAM (destination 255, or p_broadcast): TP.CM_BAM from the message's source, then one TP.DT every
// p_spacing (BAM_SPACING unless the caller gives another), the last padded with 0xFF; completed when
// the last packet is handed over.
//
// RTS/CTS (any other destination): the RTS (size, packets, 255 packets per CTS, group number), then the
// packets each CTS asks for, from the packet it names; completed at the end-of-message acknowledgement.
// A CTS for 0 packets holds the transfer (T4, 1050 ms, for the next CTS); T3 (1250 ms) without a CTS or
// acknowledgement after the RTS or a window's last packet ends it with an abort, reason 3; an abort from
// the receiver ends it too. A CTS while a window is still being sent aborts with reason 4, one that
// names a packet outside the message with reason 7.
//
// The machine never hands over more than one packet a call, so that single frames the caller writes
// meanwhile go out between packets: when a packet is due at once, deadline() is the time it became due
// (at or before now) and the caller calls onTime again once what it got is written. BAM packets are
// spaced by time instead.
//
// One transfer at a time from a source to a destination (J1939-21 allows no more: a receiver would take
// a second BAM from the same source for a replacement of the first); further ones wait their turn in the
// order they were started. At most p_maxTransfers run or wait; start refuses more.
class TransportSender {
public:
    // J1939-21 allows 50 to 200 ms between a BAM's packets. 50 ms: the transport takes the least time
    // it may, and single frames need no longer gaps because they go between packets anyway.
    static constexpr std::chrono::milliseconds BAM_SPACING{50};
    static constexpr std::chrono::milliseconds MIN_BAM_SPACING{50};
    static constexpr std::chrono::milliseconds MAX_BAM_SPACING{200};
    static constexpr std::chrono::milliseconds T3{1250};
    static constexpr std::chrono::milliseconds T4{1050};
    static constexpr std::size_t DEFAULT_MAX_TRANSFERS = 64;

    explicit TransportSender(std::size_t p_maxTransfers = DEFAULT_MAX_TRANSFERS);

    // The message's data must be 9 to 1785 bytes, its source an address (not 254 or 255); a connected
    // transfer also needs a destination below 254. The first frame may be in the returned actions.
    // p_spacing: the time between a BAM's packets, kept within MIN_BAM_SPACING and MAX_BAM_SPACING.
    struct Started {
        std::optional<TransferId> id;
        Actions actions;
    };
    Started start(const Message& p_message, bool p_broadcast, TimePoint p_now,
                  std::chrono::milliseconds p_spacing = BAM_SPACING);
    Actions onFrame(const Frame& p_frame, TimePoint p_now);
    Actions onTime(TimePoint p_now);
    Actions cancel(TransferId p_id, TimePoint p_now);
    std::optional<TimePoint> deadline() const;

    // Transfers running or waiting.
    std::size_t transferCount() const;

private:
    enum class Phase { Waiting, Sending, AwaitingCts, Held, AwaitingAck };
    struct Transfer {
        TransferId id{0};
        Message message;
        bool broadcast{false};
        std::size_t packets{0};
        Phase phase{Phase::Waiting};
        std::size_t next{1};       // the next packet to send
        std::size_t windowLast{0}; // the last packet of the window being sent
        TimePoint due{};
        std::chrono::milliseconds spacing{BAM_SPACING};
    };
    using Key = std::uint16_t;

    static Key keyOf(const Transfer& p_transfer);
    void begin(Transfer& p_transfer, TimePoint p_now, Actions& p_out);
    void sendPacket(Transfer& p_transfer, TimePoint p_now, Actions& p_out);
    void cmFrame(Transfer& p_transfer, const Frame& p_frame, TimePoint p_now, Actions& p_out);
    void finish(Key p_key, TransferResult p_result, AbortReason p_reason, TimePoint p_now, Actions& p_out);
    void abortAndFinish(Key p_key, AbortReason p_reason, TimePoint p_now, Actions& p_out);

    const std::size_t m_maxTransfers;
    TransferId m_nextId{1};
    // Per source and destination: the running transfer first, then those waiting.
    std::map<Key, std::deque<Transfer>> m_queues;
};

} // namespace velkorrp::j1939
