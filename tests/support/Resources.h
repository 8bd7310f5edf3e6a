#pragma once

// The threads and open handles of this process, for tests that check that nothing is left running or
// open (on Windows as the system's thread snapshot and handle count have them).
//
// Compare sets of thread ids, never counts: a thread that was joined a moment ago may still be listed
// in /proc/self/task (join returns when the thread has let go of its stack, a little before the
// system forgets it), so a count taken then is one too many and never comes back, and a count taken
// right after a join can be one too many for the same reason. A set only asks whether a thread that
// was not there before is still there.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <time.h>
#endif

namespace testsupport {

using ThreadIds = std::set<std::string>;

inline ThreadIds threadIds() {
    ThreadIds ids;
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ids.insert(std::to_string(entry.th32ThreadID));
        }
    }
    CloseHandle(snapshot);
#else
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ids.insert(entry.path().filename().string());
    }
#endif
    return ids;
}

inline ThreadIds threadsBeyond(const ThreadIds& p_before, const ThreadIds& p_now) {
    ThreadIds added;
    std::set_difference(p_now.begin(), p_now.end(), p_before.begin(), p_before.end(),
                        std::inserter(added, added.end()));
    return added;
}

// The threads running now that were not running at p_before, once they have all ended or the deadline
// has passed. /proc offers nothing to wait on, so it looks again after 1, 2, 4 ... 64 ms (here and
// below).
inline ThreadIds threadsLeftBeyond(const ThreadIds& p_before,
                                   std::chrono::milliseconds p_deadline = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + p_deadline;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        ThreadIds added = threadsBeyond(p_before, threadIds());
        if (added.empty() || std::chrono::steady_clock::now() >= deadline) {
            return added;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(64));
    }
}

// The number of threads once it is at most p_limit, or when the deadline has passed. For tests whose
// helpers replace threads of their own (a set would see the new ones), a leak shows as a count above
// the limit; threads that were joined but are still listed only delay the answer.
inline std::size_t threadCountOnceAtMost(std::size_t p_limit,
                                         std::chrono::milliseconds p_deadline = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + p_deadline;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const std::size_t count = threadIds().size();
        if (count <= p_limit || std::chrono::steady_clock::now() >= deadline) {
            return count;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(64));
    }
}

// Processor time the threads p_ids have used, in nanoseconds (threads that have ended count 0).
inline std::uint64_t threadsCpuNanoseconds(const ThreadIds& p_ids) {
    std::uint64_t total = 0;
    for (const std::string& id : p_ids) {
#ifdef _WIN32
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, std::stoul(id));
        if (thread == nullptr) {
            continue;
        }
        FILETIME created{}, ended{}, kernel{}, user{};
        if (GetThreadTimes(thread, &created, &ended, &kernel, &user)) {
            const auto ticks = [](const FILETIME& p_time) {
                return std::uint64_t{p_time.dwHighDateTime} << 32 | p_time.dwLowDateTime;
            };
            total += (ticks(kernel) + ticks(user)) * 100; // in units of 100 ns
        }
        CloseHandle(thread);
#else
        // The first field of schedstat: the nanoseconds the thread has run.
        std::ifstream stat("/proc/self/task/" + id + "/schedstat");
        std::uint64_t nanoseconds = 0;
        if (stat >> nanoseconds) {
            total += nanoseconds;
        }
#endif
    }
    return total;
}

// Processor time the calling thread has used, in nanoseconds.
inline std::uint64_t thisThreadCpuNanoseconds() {
#ifdef _WIN32
    FILETIME created{}, ended{}, kernel{}, user{};
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME& p_time) {
        return std::uint64_t{p_time.dwHighDateTime} << 32 | p_time.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) * 100;
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
#endif
}

// Descriptors (Linux) or handles (Windows) the process has open.
inline std::size_t openHandleCount() {
#ifdef _WIN32
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
#else
    std::size_t count = 0;
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
         entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++count;
    }
    return count;
#endif
}

// For messages: "12345 12346".
inline std::string describe(const ThreadIds& p_ids) {
    std::string text;
    for (const std::string& id : p_ids) {
        text += (text.empty() ? "" : " ") + id;
    }
    return text;
}

} // namespace testsupport
