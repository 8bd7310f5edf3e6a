#include "platform/Unload.h"

#include <condition_variable>
#include <mutex>

namespace platform {

// dlclose() runs the library's destructors without a lock that a thread needs to end: threads are
// joined, and nothing ever parks.

bool unloadingUnderLoaderLock() {
    return false;
}

bool processEnding() {
    return false;
}

ThreadParking::ThreadParking() : m_parked(nullptr), m_begun(nullptr) {}

ThreadParking::~ThreadParking() = default;

void ThreadParking::begin() {}

void ThreadParking::park() {
    std::mutex never;
    std::condition_variable released;
    std::unique_lock<std::mutex> lock(never);
    for (;;) {
        released.wait(lock);
    }
}

void ThreadParking::abandon(std::thread& p_thread) {
    if (p_thread.joinable()) {
        p_thread.join();
    }
}

} // namespace platform
