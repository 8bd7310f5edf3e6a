#pragma once

// The UDS ECU's side of the transport on CAN (ISO 15765-2), for one tester, written for the simulator
// alone and apart from the library's own machines (adapter/iso15765), so that each checks the other.
// No clock and no thread: every call is given the time, and returns the frames to write now.
//
// With normal fixed addressing both addresses are in the CAN identifier, so the protocol has all eight
// data bytes of a frame (classic CAN):
//   single        0L d1..dL        L = 1..7
//   first         1H LL d1..d6     H LL: the length, 8..4095
//   consecutive   2N d1..d7        N = 1, 2, .. 15, 0, 1, ..
//   flow control  3S BS ST         S: 0 continue, 1 wait, 2 overflow; BS: consecutive frames before the
//                                  next flow control (0: all the rest); ST: the least gap between them,
//                                  00..7F ms or F1..F9 100..900 us (any other value reads as 7F)
// Every frame it writes is padded to 8 bytes with PADDING.
//
// Receiving: a first frame is answered with a flow control from setFlow() (block size and STmin, and
// when asked one wait first, the continue WAIT_HOLD later); a consecutive frame out of sequence, one
// before the continue, or none within N_CR ends the reception (nothing is delivered). A single or first
// frame during a reception starts over.
// Sending: a message of up to 7 bytes goes as a single frame; a longer one as a first frame, then
// consecutive frames as the tester's flow controls allow (waits accepted; an overflow, an unknown
// status or no flow control within N_BS ends the message). Messages sent while one is going wait in turn.
//
// Not thread-safe: its owner (UdsEcu) locks.

#include "LinkCodec.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace cablesim {

class EcuIsoTp {
public:
    using Clock = std::chrono::steady_clock;

    struct Flow {
        std::uint8_t blockSize = 0;
        std::uint8_t stMin = 0;
        bool waitFirst = false; // one flow control "wait" before the "continue"
        bool operator==(const Flow&) const = default;
    };
    // What one frame from the tester brought.
    struct Received {
        std::vector<Bytes> frames;      // to write now
        std::optional<Bytes> request;   // a whole message it completed
        bool flowControl = false;       // the frame was a flow control
    };

    static constexpr std::uint8_t PADDING = 0xCC;
    static constexpr std::size_t MAX_MESSAGE = 4095;
    static constexpr std::chrono::milliseconds N_CR{1000};
    static constexpr std::chrono::milliseconds N_BS{1000};
    static constexpr std::chrono::milliseconds WAIT_HOLD{50};

    void setFlow(const Flow& p_flow) { m_flow = p_flow; }
    const Flow& flow() const { return m_flow; }

    Received received(const Bytes& p_data, Clock::time_point p_now);
    // Sends p_message (1 to MAX_MESSAGE bytes; others are dropped) once those before it have gone.
    std::vector<Bytes> send(Bytes p_message, Clock::time_point p_now);
    // What is due by p_now: consecutive frames, a continue after a wait; and the timeouts.
    std::vector<Bytes> tick(Clock::time_point p_now);
    bool idle() const { return !m_rx && !m_tx && m_queue.empty(); }

    // The least gap a flow control's STmin byte asks for.
    static std::chrono::microseconds separation(std::uint8_t p_stMin);

private:
    struct Reception {
        Bytes data;
        std::size_t length = 0;
        std::uint8_t nextSequence = 1;
        std::size_t inBlock = 0;
        std::optional<Clock::time_point> continueAt; // a wait went; the continue is due then
        Clock::time_point deadline;
    };
    struct Transmission {
        Bytes data;
        std::size_t sent = 0; // bytes sent so far
        std::uint8_t nextSequence = 1;
        bool waitingForFlow = true;
        std::size_t blockLeft = 0; // 0: no limit
        std::chrono::microseconds gap{0};
        Clock::time_point due;      // the next consecutive frame, or the flow control's deadline
    };

    static Bytes padded(Bytes p_frame);
    Bytes flowFrame(std::uint8_t p_status) const;
    void consecutive(const Bytes& p_data, Clock::time_point p_now, Received& p_out);
    void flowControl(const Bytes& p_data, Clock::time_point p_now, std::vector<Bytes>& p_out);
    void startNext(Clock::time_point p_now, std::vector<Bytes>& p_out);
    void pump(Clock::time_point p_now, std::vector<Bytes>& p_out);

    Flow m_flow;
    std::optional<Reception> m_rx;
    std::optional<Transmission> m_tx;
    std::deque<Bytes> m_queue;
};

} // namespace cablesim
