#pragma once

#include <mutex>

namespace velkorrp {

// Holds a lock for the life of the object: taken (waiting without limit) when built, released when
// destroyed.
class ScopedLock {
public:
    explicit ScopedLock(std::mutex& p_lock);
    ~ScopedLock();

    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    std::mutex& m_lock;
};

} // namespace velkorrp
