/*
 * Keeps a shared atomic count raised for the object's lifetime; the referenced counter must
 * outlive it.
 */
#include "adapter/CallCounter.h"

namespace velkorrp {

CallCounter::CallCounter(std::atomic<std::uint32_t>& p_counter) : m_counter(p_counter) {
    ++m_counter;
}

CallCounter::~CallCounter() {
    --m_counter;
}

} // namespace velkorrp
