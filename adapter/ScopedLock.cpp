/*
 * Pairs lock with unlock, so a scope left by an exception also frees the mutex.
 */
#include "adapter/ScopedLock.h"

namespace velkorrp {

ScopedLock::ScopedLock(std::mutex& p_lock) : m_lock(p_lock) {
    m_lock.lock();
}

ScopedLock::~ScopedLock() {
    m_lock.unlock();
}

} // namespace velkorrp
