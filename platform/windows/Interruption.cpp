#include "platform/Interruption.h"

#include <windows.h>

namespace platform {

namespace {

// Set by the console's Ctrl-C, Ctrl-Break and close, and never reset: a stop that comes before an
// Interruption waits is seen by it.
HANDLE stopEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onConsoleControl(DWORD p_type) {
    if (p_type == CTRL_C_EVENT || p_type == CTRL_BREAK_EVENT || p_type == CTRL_CLOSE_EVENT) {
        SetEvent(stopEvent());
        return TRUE;
    }
    return FALSE;
}

} // namespace

void Interruption::holdStopSignals() {
    stopEvent();
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

Interruption::Interruption(std::function<void()> p_action, std::optional<Clock::time_point> p_deadline)
    : m_action(std::move(p_action)), m_deadline(p_deadline),
      m_wake(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_thread([this] { wait(); }) {}

Interruption::~Interruption() {
    SetEvent(static_cast<HANDLE>(m_wake));
    m_thread.join();
    CloseHandle(static_cast<HANDLE>(m_wake));
}

void Interruption::wait() {
    const HANDLE events[] = {static_cast<HANDLE>(m_wake), stopEvent()};
    for (;;) {
        DWORD timeout = INFINITE;
        if (m_deadline) {
            const auto left = *m_deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                m_timedOut = true;
                m_action();
                return;
            }
            // Rounded up, so that the wait does not end just before the deadline and spin.
            const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
        }
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, timeout);
        if (woken == WAIT_OBJECT_0) {
            return;
        }
        if (woken == WAIT_OBJECT_0 + 1) {
            m_action();
            return;
        }
        // WAIT_TIMEOUT: the deadline, checked above.
    }
}

} // namespace platform
