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

// One thread's parking place. begin() is called by the thread itself, first, and park() last;
// abandon() by the thread that unloads, which then owns nothing of the parked thread any more.
//
// A thread made just before the unload may not have begun yet: on Windows a new thread runs nothing
// before it has had the loader lock, which the unload holds, so it never will while abandon() waits.
// Such a thread has run no library code and holds nothing: abandon() ends it at once. A thread that
// began gets a deadline to park; past it, it is ended all the same, so that an unload never hangs
// the host.
class ThreadParking {
public:
    ThreadParking();
    ThreadParking(const ThreadParking&) = delete;
    ThreadParking& operator=(const ThreadParking&) = delete;
    ~ThreadParking();

    void begin();
    [[noreturn]] void park();
    // Waits until p_thread has parked here, then ends it and lets go of it.
    void abandon(std::thread& p_thread);

private:
    [[maybe_unused]] void* m_parked; // the system's events, where there are (read on Windows only)
    [[maybe_unused]] void* m_begun;
};

} // namespace platform
