#include "adapter/pipeline/QueueSignal.h"

namespace velkorrp {

void QueueSignal::notify() {
    // Taking the mutex orders the change before a waiter's next look at its predicate, so a waiter
    // that has just found the predicate false cannot miss this wake-up.
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_condition.notify_all();
    }
    if (QueueSignal* next = m_next.load()) {
        next->notify();
    }
}

} // namespace velkorrp
