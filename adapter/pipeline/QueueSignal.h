#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkorrp {

// An event that queues raise after every change, so that a waiting thread blocks instead of polling.
// One signal may serve several queues.
//
// Lock order: a waiter's predicate runs under this signal's mutex and may take a queue's lock (through
// the queue operations it calls); a queue raises the signal only after it has released its lock.
// So the order is always signal mutex -> queue lock, never the reverse.
class QueueSignal {
public:
    QueueSignal() = default;
    QueueSignal(const QueueSignal&) = delete;
    QueueSignal& operator=(const QueueSignal&) = delete;

    // Wakes every waiter so that it evaluates its predicate again, and then those of the signal this
    // one forwards to.
    void notify();
    // From now on every notify also raises p_next (null: none). p_next must outlive this signal's
    // last notify.
    void forwardTo(QueueSignal* p_next) { m_next.store(p_next); }

    // Waits until p_pred holds or the deadline passes; p_pred is evaluated under the signal's mutex.
    // Returns p_pred's last value.
    template <class Pred> bool waitUntil(std::chrono::steady_clock::time_point p_deadline, Pred p_pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_until(lock, p_deadline, p_pred);
    }

    // Waits without a deadline until p_pred holds; p_pred is evaluated under the signal's mutex.
    template <class Pred> void wait(Pred p_pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, p_pred);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::atomic<QueueSignal*> m_next{nullptr};
};

} // namespace velkorrp
