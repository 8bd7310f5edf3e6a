#pragma once

// Ends a tool's blocking wait from outside it.
//
// When the user presses Ctrl-C (Linux: SIGINT; Windows: Ctrl-C or Ctrl-Break), the process gets SIGTERM
// (Windows: its console closes), or the deadline passes, the action runs once, on the interruption's
// own thread; the tools pass Session::stop, which disconnects the client and so ends a blocking RP1210
// read or send in the main thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace platform {

class Interruption {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps the stop signals from the calling thread and from every thread it starts afterwards, the
    // library's threads among them, so that only an Interruption takes them (Windows: takes over the
    // console's Ctrl-C and Ctrl-Break, so that they no longer end the process at once). Call first in
    // main; a stop that comes before the Interruption exists is kept for it.
    static void holdStopSignals();

    explicit Interruption(std::function<void()> p_action, std::optional<Clock::time_point> p_deadline = {});
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;
    // Ends the thread; the action no longer runs if it has not yet.
    ~Interruption();

    // Whether the deadline (and no signal) ran the action; read after the action ran.
    bool timedOut() const { return m_timedOut.load(); }

private:
    void wait();

    std::function<void()> m_action;
    std::optional<Clock::time_point> m_deadline;
    std::atomic<bool> m_timedOut{false};
    [[maybe_unused]] void* m_wake = nullptr; // Windows: the event the destructor sets
    std::thread m_thread;
};

} // namespace platform
