#pragma once

#include <mutex>

namespace selftest {

// Scoped hold of a recursive mutex: locked (waiting without limit) on construction, unlocked on
// destruction.
class AutoMutex {
public:
    explicit AutoMutex(std::recursive_mutex& aMutex);
    AutoMutex(const AutoMutex&) = delete;
    AutoMutex& operator=(const AutoMutex&) = delete;
    virtual ~AutoMutex();

private:
    std::recursive_mutex& m_mutex;
};

} // namespace selftest
