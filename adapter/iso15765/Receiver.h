#pragma once

#include "adapter/iso15765/Frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velkorrp::iso15765 {

// The receiving side of ISO 15765-2 for every sender on the bus at once. A state machine without
// threads or clocks of its own:
//
//   onFrame(frame, now)  a frame from the bus (any frame: what is not ISO-TP for this side gives nothing)
//   onTime(now)          time passed; call it at deadline() (or later)
//
// Each returns the flow controls to write, the messages that completed (whole, exactly the announced
// size, stamped with the time of their last frame), the first frames it answered and the receptions
// that failed. Frames this side wrote itself must not be fed back.
//
// Addressing: a frame's identifier is read with extended addressing (its first data byte an address)
// when an entry of the flow-control table names that identifier with an extended address; every other
// identifier is normal addressing. A session is keyed by its sender's Address (identifier and, when
// extended, the address byte): one reception at a time from each.
//
// Single frames (length 1 to 7, 1 to 6 extended, within the frame) are delivered from any sender. A
// single frame of length 0, one longer than a single frame holds or than the frame itself is ignored.
//
// Segmented messages are taken only from a sender the flow-control table answers (setFlowControl):
// the first frame is answered at once with a flow control (continue to send, the entry's block size and
// STmin) on the entry's outgoing address, indicated (FirstFrame) and reassembled; the message is
// delivered when its last consecutive frame arrives. After each block of BS consecutive frames (never,
// for BS 0) the next flow control goes out. A first frame from a sender without an entry is neither
// answered nor delivered. One of 8 bytes or more (7 or more extended) is required, and a frame of all
// eight bytes: a shorter announcement, a first frame cut short, or one with the escape length (0,
// which CAN FD uses for 32-bit lengths) announcing 4095 bytes or less is ignored; an escape length
// above 4095 is answered with overflow (TooLarge), as is a first frame that finds every session taken
// (NoRoom). This side never sends wait frames: a session holds room for its whole message from its
// first frame.
//
// A reception ends without its message, reported as a ReceiveError, when:
//   - N_Cr (1000 ms) passes after the flow control or the last consecutive frame without the next;
//   - a consecutive frame carries another sequence number than the next one (a frame lost, repeated
//     or out of order): the message cannot be complete, the session ends at once;
//   - the sender begins again with a single or first frame (Interrupted; the new frame is then taken).
// A consecutive frame without a session, one too short for the bytes it must carry, a flow control
// (the Sender's business) and the reserved PCI types 4 to 15 are ignored.
//
// Timing parameters of ISO 15765-2 on this side: N_Br (first frame or block to flow control) is zero,
// the answer leaves in the same call; N_Ar (a flow control's write) is the caller's: a flow control the
// line did not take leaves the sender without an answer, and the session ends at N_Cr, which runs from
// the call that gave the flow control out.
//
// Memory: at most p_maxSessions sessions, each holding room for the size it announced (at most 4095
// bytes); at most MAX_FLOW_CONTROLS table entries.
class Receiver {
public:
    static constexpr std::chrono::milliseconds N_CR{1000};
    static constexpr std::size_t DEFAULT_MAX_SESSIONS = 32;
    static constexpr std::size_t MAX_FLOW_CONTROLS = 64;

    // An entry of the flow-control table: first frames from `incoming` are answered on `outgoing`
    // with this block size and STmin byte (sent as given).
    struct FlowControl {
        Address incoming;
        Address outgoing;
        std::uint8_t blockSize{0};
        std::uint8_t stMin{0};
        bool operator==(const FlowControl&) const = default;
    };

    explicit Receiver(std::size_t p_maxSessions = DEFAULT_MAX_SESSIONS, Padding p_padding = {});

    // Adds the entry, or replaces the one of the same incoming address; false when the table is full.
    // Entries change only what later first frames find: a running session keeps its answer.
    bool setFlowControl(const FlowControl& p_entry);
    void clearFlowControl() { m_table.clear(); }
    std::size_t flowControlCount() const { return m_table.size(); }

    Actions onFrame(const Frame& p_frame, TimePoint p_now);
    Actions onTime(TimePoint p_now);
    // The earliest time a session times out; none while no session runs.
    std::optional<TimePoint> deadline() const;

    std::size_t sessionCount() const { return m_sessions.size(); }
    // Bytes the sessions hold reserved.
    std::size_t heldBytes() const;

private:
    struct Session {
        FlowControl answer;
        std::size_t size{0};
        std::vector<std::uint8_t> data;
        std::uint8_t nextSequence{1};
        std::size_t blockLeft{0}; // consecutive frames until the next flow control; 0 with BS 0
        TimePoint deadline{};
    };

    bool readsExtended(std::uint32_t p_identifier) const;
    void singleFrame(const Address& p_from, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                     Actions& p_out);
    void firstFrame(const Address& p_from, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                    Actions& p_out);
    void consecutiveFrame(const Address& p_from, std::span<const std::uint8_t> p_pdu, TimePoint p_now,
                          Actions& p_out);
    void flowControl(const FlowControl& p_answer, std::uint8_t p_status, Actions& p_out) const;
    void fail(std::map<Address, Session>::iterator p_session, ReceiveFailure p_reason, Actions& p_out);

    const std::size_t m_maxSessions;
    const Padding m_padding;
    std::map<Address, FlowControl> m_table;
    std::map<Address, Session> m_sessions;
};

} // namespace velkorrp::iso15765
