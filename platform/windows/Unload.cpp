#include "platform/Unload.h"

#include <atomic>

#include <pthread.h>
#include <windows.h>

namespace platform {

// Set by the library's entry point (LibraryEntry.cpp) when the system tells it why it is unloaded.
std::atomic<bool> g_unloadingUnderLoaderLock{false};
std::atomic<bool> g_processEnding{false};

bool unloadingUnderLoaderLock() {
    return g_unloadingUnderLoaderLock.load();
}

bool processEnding() {
    return g_processEnding.load();
}

ThreadParking::ThreadParking() : m_parked(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

ThreadParking::~ThreadParking() {
    if (m_parked != nullptr) {
        CloseHandle(static_cast<HANDLE>(m_parked));
    }
}

void ThreadParking::park() {
    // From here on the thread runs only system code: a kernel event, then a wait that never ends.
    SetEvent(static_cast<HANDLE>(m_parked));
    for (;;) {
        SleepEx(INFINITE, FALSE);
    }
}

void ThreadParking::abandon(std::thread& p_thread) {
    if (!p_thread.joinable()) {
        return;
    }
    const HANDLE thread = pthread_gethandle(p_thread.native_handle());
    if (m_parked != nullptr && thread != nullptr &&
        WaitForSingleObject(static_cast<HANDLE>(m_parked), INFINITE) == WAIT_OBJECT_0) {
        // Parked: it holds no lock and will never run library code again, so ending it is safe.
        TerminateThread(thread, 0);
    }
    p_thread.detach();
}

} // namespace platform
