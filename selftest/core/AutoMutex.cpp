#include "selftest/core/AutoMutex.h"

namespace selftest {

AutoMutex::AutoMutex(std::recursive_mutex& aMutex) : m_mutex(aMutex) {
    m_mutex.lock();
}

AutoMutex::~AutoMutex() {
    m_mutex.unlock();
}

} // namespace selftest
