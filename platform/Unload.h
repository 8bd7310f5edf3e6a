#pragma once

#include <thread>

namespace platform {

// How the library's own threads end when the library is unloaded.
//
// Normally the library joins them. Windows unloads a library (FreeLibrary) while it holds the
// process's loader lock, and a thread cannot end without that lock: a join there would wait for ever.
// So under that lock a thread parks at its end instead (holding no lock, running no library code
// again), and the unload ends it without waiting for it to end by itself. When the process itself is
// ending, the system has stopped every other thread already and nothing is left to close.

// True while the library is being unloaded under the loader lock.
bool unloadingUnderLoaderLock();
// True when the library is unloaded because the process ends.
bool processEnding();

// One thread's parking place. park() is called by the thread itself, last; abandon() by the thread
// that unloads, which then owns nothing of the parked thread any more.
class ThreadParking {
public:
    ThreadParking();
    ThreadParking(const ThreadParking&) = delete;
    ThreadParking& operator=(const ThreadParking&) = delete;
    ~ThreadParking();

    [[noreturn]] void park();
    // Waits until p_thread has parked here, then ends it and lets go of it.
    void abandon(std::thread& p_thread);

private:
    [[maybe_unused]] void* m_parked; // the system's event, where there is one (read on Windows only)
};

} // namespace platform
