#pragma once

#include "adapter/j1939/Frame.h"

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace velkorrp::j1939 {

// The receiving side of the J1939-21 transport protocol, for every sender on the bus at once: BAMs to
// the global address, and RTS/CTS transfers to the addresses that this side holds (setHeld). A state
// machine without threads or clocks of its own:
//
//   onFrame(frame, now)  a received TP.CM or TP.DT frame (others are ignored and give nothing)
//   onTime(now)          time passed; call it at deadline() (or later)
//
// Each returns the frames to write (CTS, end-of-message acknowledgement, abort) and the messages that
// completed, each whole and exactly the announced size, with the priority of the announcing TP.CM and
// the time of its last packet. One session per sender and destination; a new announcement from the same
// sender to the same destination replaces an unfinished one.
//
// BAM: the packets must come in sequence, each within T1 (750 ms) of the one before (of the BAM for the
// first); a missing, repeated or out-of-sequence packet or silence ends the session, which delivers
// nothing and is not answered (a broadcast is never answered).
//
// RTS/CTS: the RTS is answered with a CTS for as many packets as it allows (all that remain when it
// allows 255). Packets of the window may come in any order; once the window's last packet arrives, a
// packet missing from it is asked for again (at most MAX_RETRANSMITS times a transfer, then the session
// is aborted with reason 5); a window complete, the next is asked for; the whole message complete, the
// end-of-message acknowledgement (0x13, size, packets, group number) goes out and the message is
// delivered. Timeouts: T2 (1250 ms) from a CTS to the first packet it asked for, T1 (750 ms) between
// packets; either ends the session with an abort, reason 3. A packet outside the transfer or the window
// aborts with reason 7; a repeated packet is ignored. An RTS that announces more than 1785 bytes is
// aborted with reason 9, one whose size and packet count disagree with reason 255, one that finds no
// room (more than the session limit) with reason 1. An abort from the sender ends its session quietly.
//
// Memory: at most p_maxSessions sessions, each holding at most the 1785 bytes it announced.
class TransportReceiver {
public:
    static constexpr std::chrono::milliseconds T1{750};
    static constexpr std::chrono::milliseconds T2{1250};
    static constexpr std::size_t MAX_RETRANSMITS = 2;
    static constexpr std::size_t DEFAULT_MAX_SESSIONS = 64;

    explicit TransportReceiver(std::size_t p_maxSessions = DEFAULT_MAX_SESSIONS);

    // An RTS/CTS transfer is taken only to an address that is held: claimed by a client of this side.
    // Dropping an address ends nothing that runs; it only refuses new transfers to it. Addresses above
    // 253 are never held.
    void setHeld(std::uint8_t p_address, bool p_held);
    bool held(std::uint8_t p_address) const { return p_address <= HIGHEST_CLAIMABLE_ADDRESS && m_held.test(p_address); }

    // True for the frames this machine takes (TP.CM, TP.DT): a packetizing side does not hand them on.
    static bool takes(const Frame& p_frame);

    Actions onFrame(const Frame& p_frame, TimePoint p_now);
    Actions onTime(TimePoint p_now);
    // The earliest time a session times out; none while no session runs.
    std::optional<TimePoint> deadline() const;

    std::size_t sessionCount() const { return m_sessions.size(); }
    // Bytes the sessions hold reserved.
    std::size_t heldBytes() const;

private:
    struct Session {
        bool broadcast{false};
        std::uint8_t priority{0};
        std::uint32_t pgn{0};
        std::size_t size{0};
        std::size_t packets{0};
        std::size_t perCts{MAX_PACKETS};
        std::vector<std::uint8_t> data;
        std::vector<bool> received;
        std::size_t receivedCount{0};
        // RTS/CTS: the window the last CTS asked for, first and last packet (1-based).
        std::size_t windowFirst{0};
        std::size_t windowLast{0};
        std::size_t retransmits{0};
        TimePoint deadline{};
    };
    using Key = std::uint16_t; // sender << 8 | destination

    static Key keyOf(std::uint8_t p_source, std::uint8_t p_destination) {
        return static_cast<Key>((p_source << 8) | p_destination);
    }
    void announced(const Frame& p_frame, bool p_broadcast, TimePoint p_now, Actions& p_out);
    void packet(const Frame& p_frame, TimePoint p_now, Actions& p_out);
    void packetOfBroadcast(Key p_key, Session& p_session, std::size_t p_sequence, const Frame& p_frame,
                           TimePoint p_now, Actions& p_out);
    void packetOfTransfer(Key p_key, Session& p_session, std::size_t p_sequence, const Frame& p_frame,
                          TimePoint p_now, Actions& p_out);
    void askWindow(Key p_key, Session& p_session, std::size_t p_first, TimePoint p_now, Actions& p_out);
    void abort(Key p_key, std::uint32_t p_pgn, AbortReason p_reason, Actions& p_out);
    // A session whose deadline passed: a broadcast is dropped, a transfer aborted for the timeout.
    void expire(Key p_key, const Session& p_session, Actions& p_out);
    void deliver(Key p_key, Session& p_session, TimePoint p_now, Actions& p_out);

    const std::size_t m_maxSessions;
    std::bitset<GLOBAL_ADDRESS> m_held;
    std::map<Key, Session> m_sessions;
};

} // namespace velkorrp::j1939
