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

namespace {
// How long a thread that began has to reach its parking place once the unload asks it to end.
constexpr DWORD PARK_DEADLINE_MS = 10000;
// How long a thread that is past the system's start but not yet in library code takes to begin.
constexpr DWORD BEGIN_DEADLINE_MS = 200;
} // namespace

ThreadParking::ThreadParking()
    : m_parked(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_begun(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

ThreadParking::~ThreadParking() {
    for (void* event : {m_parked, m_begun}) {
        if (event != nullptr) {
            CloseHandle(static_cast<HANDLE>(event));
        }
    }
}

void ThreadParking::begin() {
    if (m_begun != nullptr) {
        SetEvent(static_cast<HANDLE>(m_begun));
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
    if (thread != nullptr && m_parked != nullptr && m_begun != nullptr) {
        // Under the loader lock a thread that has not begun by now cannot begin: it waits for that
        // lock in the system's thread start, having run no library code. One that began parks (it
        // then holds no lock and will never run library code again) well before the deadline.
        if (WaitForSingleObject(static_cast<HANDLE>(m_begun), BEGIN_DEADLINE_MS) == WAIT_OBJECT_0) {
            WaitForSingleObject(static_cast<HANDLE>(m_parked), PARK_DEADLINE_MS);
        }
        TerminateThread(thread, 0);
    }
    p_thread.detach();
}

} // namespace platform
