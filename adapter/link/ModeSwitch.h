#pragma once

#include "adapter/pipeline/Message.h"
#include "adapter/framers/Framer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace velkorrp {

// The cable's switch to high-speed J1708 and back, as the link's reader thread carries it out when a
// framer asks for it (LinkAction). A small state machine, driven by three events and free of threads
// and clocks of its own, so that it can be tested with made-up times:
//
//   arrived(message, action)  a decoded message; an action starts a switch unless one runs
//   acknowledged(mode)        the cable's mode acknowledgement
//   tick(now)                 time passed; call it at deadline() (or later)
//
//   Idle --SwitchUp--> Pausing --(pause over: request mode 7)--> AwaitingAck --ack or deadline--> Idle
//   Idle --SwitchDown--> (request the protocol's own mode) --> AwaitingAck --ack or deadline--> Idle
//
// While a switch runs, every decoded message is held back; when it ends they are released in
// arrival order, so a client never reads the traffic after the switch before the message that asked
// for it. An up-switch the cable did not acknowledge with mode 7 in time marks the messages that
// asked for it as refused (Framer::markSwitchRefused). A message that asks for the other switch
// while one runs waits, with what follows it, for that switch, which starts when the running one
// ends. Each message is so held for at most the switch it waits for: the pause and the
// acknowledgement deadline. What is held is bounded: past p_capacity bytes the oldest held message
// is discarded, as a full receive queue would.
class ModeSwitch {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::int32_t HIGH_SPEED_LINK_MODE = 7;
    // The cable needs this pause after the reply before it takes the switch up.
    static constexpr std::chrono::milliseconds SWITCH_UP_PAUSE{100};
    // The cable acknowledges a switch within milliseconds; after a second the switch is taken as
    // refused, so the held messages wait no longer than that for it.
    static constexpr std::chrono::milliseconds ACK_WAIT{1000};

    // p_normalMode: the protocol's own link mode, which a switch down returns to.
    ModeSwitch(Framer& p_framer, std::int32_t p_normalMode, std::size_t p_capacity);

    void arrived(std::unique_ptr<Message> p_message, LinkAction p_action, Clock::time_point p_now);
    void acknowledged(std::uint8_t p_mode, Clock::time_point p_now);
    void tick(Clock::time_point p_now);

    // When tick has something to do; none while no switch runs.
    std::optional<Clock::time_point> deadline() const;
    bool running() const { return m_phase != Phase::Idle; }

    // What the events produced: messages for the client in order, and a mode request for the cable.
    std::unique_ptr<Message> takeReleased();
    std::optional<std::int32_t> takeModeRequest();

private:
    enum class Phase { Idle, Pausing, AwaitingAck };
    struct Held {
        std::unique_ptr<Message> message;
        LinkAction action;
    };

    void begin(LinkAction p_action, Clock::time_point p_now);
    void request(std::int32_t p_mode, Clock::time_point p_now);
    void finish(bool p_accepted, Clock::time_point p_now);
    void hold(std::unique_ptr<Message> p_message, LinkAction p_action);
    std::int32_t targetOf(LinkAction p_action) const;

    Framer& m_framer;
    const std::int32_t m_normalMode;
    const std::size_t m_capacity;
    Phase m_phase{Phase::Idle};
    LinkAction m_running{LinkAction::None};
    Clock::time_point m_deadline{};
    std::deque<Held> m_held;
    std::size_t m_heldBytes{0};
    std::deque<std::unique_ptr<Message>> m_released;
    std::optional<std::int32_t> m_request;
};

} // namespace velkorrp
