#include "platform/Interruption.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <time.h>

namespace platform {

namespace {

// SIGINT and SIGTERM stop a tool; SIGUSR1 is the interruption's own, sent by its destructor.
sigset_t heldSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    return signals;
}

} // namespace

void Interruption::holdStopSignals() {
    const sigset_t signals = heldSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

Interruption::Interruption(std::function<void()> p_action, std::optional<Clock::time_point> p_deadline)
    : m_action(std::move(p_action)), m_deadline(p_deadline), m_thread([this] { wait(); }) {}

Interruption::~Interruption() {
    pthread_kill(m_thread.native_handle(), SIGUSR1);
    m_thread.join();
}

void Interruption::wait() {
    const sigset_t signals = heldSignals();
    for (;;) {
        int signal = -1;
        if (m_deadline) {
            const auto left = *m_deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                m_timedOut = true;
                m_action();
                return;
            }
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec timeout{static_cast<time_t>(seconds.count()),
                                   static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
            signal = sigtimedwait(&signals, nullptr, &timeout);
        } else if (sigwait(&signals, &signal) != 0) {
            signal = -1;
        }
        if (signal == SIGUSR1) {
            return;
        }
        if (signal == SIGINT || signal == SIGTERM) {
            m_action();
            return;
        }
        // EAGAIN (the deadline, checked above) or EINTR: wait again.
    }
}

} // namespace platform
