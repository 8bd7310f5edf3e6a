#pragma once

#include "adapter/iso15765/Frame.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace velkorrp::iso15765 {

// The sending side of ISO 15765-2 for messages of 1 to 4095 bytes. A state machine without threads or
// clocks of its own:
//
//   start(to, flowFrom, data, now)  a message for `to`, whose flow controls come from `flowFrom`;
//                                   gives its id, or none when it cannot be sent
//   written(id, ok, now)            the caller wrote (or failed to write) the frame of the transfer
//   onFrame(frame, now)             a frame from the bus (the flow controls it waits for)
//   onTime(now)                     call it at deadline() (or later)
//   cancel(id, now)                 give a transfer up (a client leaves)
//
// Each returns the frames to write (each tagged with its transfer) and the transfers that ended
// (TransferOutcome, once per id).
//
// A message that fits a single frame (7 bytes, 6 with an extended address) goes as one and is
// completed when it is written. A longer one goes as a first frame; the flow control it waits for, on
// flowFrom, decides the rest:
//   continue to send  the next block of consecutive frames (BS frames, all that remain for BS 0), each
//                     at least STmin after the one before was written; after a block, the next flow
//                     control. BS and STmin are those of the first flow control, for the whole
//                     message (later ones only open the next block): a message keeps one pace,
//                     whatever a receiver changes on the way; a reserved STmin counts as 127 ms;
//                     a least separation given at start holds when it is the longer.
//   wait              N_Bs starts again; more than p_maxWaits waits in a row (N_WFTmax) fail it.
//   overflow          fails it (the receiver has no room for it).
//   any other status  fails it (InvalidFlowStatus).
// A flow control that comes while none is awaited (a block still being sent) is ignored, but for one
// that comes while the frame that asks for it (the first frame, or a block's last) is handed out and
// not yet reported written: a quick receiver may answer before the caller's report, and that flow
// control is kept and obeyed at the report. Completed when the last consecutive frame is written.
//
// The caller reports every frame of a transfer written (written, ok or not), and the machine hands out
// a transfer's next frame only after that: one frame of a transfer at a time, so STmin runs from the
// write and frames the caller writes meanwhile go out between. The timeouts of ISO 15765-2:
//   N_As (1000 ms)  from handing a frame out to its report: a frame not reported in time fails the
//                   transfer (WriteTimedOut), one reported not written fails it at once (WriteFailed);
//   N_Bs (1000 ms)  from the first frame's or a block's last frame's write to the flow control;
//   N_Cs            the machine's own time to the next consecutive frame: it hands it out in the call
//                   where it falls due (written, onFrame or onTime at deadline()).
// A frame due at once comes back from the call that made it due; deadline() is the next time one falls
// due or a timeout runs out.
//
// One transfer at a time to an address (a receiver reassembles one message from a sender at a time);
// further ones wait their turn in the order they were started. A flowFrom address serves one `to`
// address only (else its flow controls would be ambiguous): start refuses a transfer whose flowFrom
// another destination's transfers wait on, or shares its identifier with one unless both are
// extended with different address bytes (a frame on it could be read either way). At most
// p_maxTransfers run or wait; start refuses more. ISO-TP has no abort frame: a cancelled or failed
// transfer just stops, and its receiver times out.
class Sender {
public:
    static constexpr std::chrono::milliseconds N_AS{1000};
    static constexpr std::chrono::milliseconds N_BS{1000};
    static constexpr std::size_t DEFAULT_MAX_WAITS = 10;
    static constexpr std::size_t DEFAULT_MAX_TRANSFERS = 32;

    explicit Sender(std::size_t p_maxTransfers = DEFAULT_MAX_TRANSFERS,
                    std::size_t p_maxWaits = DEFAULT_MAX_WAITS, Padding p_padding = {});

    struct Started {
        std::optional<TransferId> id;
        Actions actions; // the first frame, unless the transfer waits its turn
    };
    // p_leastSeparation: the least time between consecutive frames this side keeps whatever the
    // receiver's STmin (the longer of the two counts).
    Started start(const Address& p_to, const Address& p_flowFrom, std::vector<std::uint8_t> p_data,
                  TimePoint p_now, std::chrono::microseconds p_leastSeparation = {});
    Actions written(TransferId p_id, bool p_ok, TimePoint p_now);
    Actions onFrame(const Frame& p_frame, TimePoint p_now);
    Actions onTime(TimePoint p_now);
    Actions cancel(TransferId p_id, TimePoint p_now);
    std::optional<TimePoint> deadline() const;

    // Transfers running or waiting.
    std::size_t transferCount() const;

private:
    enum class Phase { Waiting, Writing, AwaitingFlow, Pacing };
    struct Transfer {
        TransferId id{0};
        Address to;
        Address flowFrom;
        std::vector<std::uint8_t> data;
        Phase phase{Phase::Waiting};
        std::size_t sent{0};      // bytes handed out so far
        std::uint8_t sequence{1}; // of the next consecutive frame
        bool flowSeen{false};     // a continue-to-send came: blockSize and separation hold
        std::uint8_t blockSize{0};
        std::chrono::microseconds separation{0};
        std::chrono::microseconds leastSeparation{0};
        std::size_t blockLeft{0};             // consecutive frames left in the block; 0 with BS 0
        std::size_t waits{0};                 // wait frames in a row
        std::optional<TimePoint> lastWritten; // of the last consecutive frame
        TimePoint due{};
        // A flow control's first three bytes that came before the frame asking for it was reported
        // written.
        std::optional<std::array<std::uint8_t, 3>> earlyFlow;
    };
    using Queues = std::map<Address, std::deque<Transfer>>;

    void begin(Transfer& p_transfer, TimePoint p_now, Actions& p_out);
    void sendConsecutive(Transfer& p_transfer, TimePoint p_now, Actions& p_out);
    void pace(Transfer& p_transfer, TimePoint p_due, TimePoint p_now, Actions& p_out);
    void flowControl(Queues::iterator p_queue, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                     Actions& p_out);
    void finish(Queues::iterator p_queue, TransferResult p_result, TransmitFailure p_reason, TimePoint p_now,
                Actions& p_out);

    const std::size_t m_maxTransfers;
    const std::size_t m_maxWaits;
    const Padding m_padding;
    TransferId m_nextId{1};
    // Per destination: the running transfer first, then those waiting.
    Queues m_queues;
};

} // namespace velkorrp::iso15765
