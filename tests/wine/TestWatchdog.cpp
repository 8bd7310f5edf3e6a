// Linked into every Windows test program: a test that runs longer than the program's limit for one
// test (VELKOR_TEST_TIME_LIMIT seconds, default 120) is stuck in a wait that has no end. The watchdog
// then names the test on the standard error and ends the program with status 3, so that a hang costs
// that limit, not ctest's timeout of the whole program (which names nothing). It writes and ends
// with the system's calls alone: the stuck thread may hold the C runtime's stream lock or the loader
// lock (a library unloading), which fprintf or exit would wait for.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

class TestWatchdog final : public ::testing::EmptyTestEventListener {
public:
    using Clock = std::chrono::steady_clock;

    explicit TestWatchdog(std::chrono::seconds p_limit) : m_limit(p_limit) {}

    void OnTestProgramStart(const ::testing::UnitTest&) override {
        m_thread = std::thread([this] { watch(); });
    }

    void OnTestStart(const ::testing::TestInfo& p_test) override {
        const std::lock_guard lock(m_mutex);
        m_test = std::string(p_test.test_suite_name()) + "." + p_test.name();
        m_deadline = Clock::now() + m_limit;
        m_changed.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::lock_guard lock(m_mutex);
        m_test.clear();
        m_changed.notify_all();
    }

    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_test.empty()) {
                m_changed.wait(lock); // between tests: the next test's start or the program's end
                continue;
            }
            const std::string test = m_test;
            const Clock::time_point deadline = m_deadline;
            if (m_changed.wait_until(lock, deadline, [&] { return m_stop || m_test != test || m_deadline != deadline; })) {
                continue;
            }
            const std::string text = "\nTestWatchdog: " + test + " has run for " + std::to_string(m_limit.count()) +
                                     " s, the limit of one test here: it waits for something that does not "
                                     "come (see its last output). The program ends.\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
                      nullptr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_test;
    Clock::time_point m_deadline;
    bool m_stop = false;
    std::thread m_thread;
};

std::chrono::seconds limitFromEnvironment() {
    const char* text = std::getenv("VELKOR_TEST_TIME_LIMIT");
    const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 120);
}

// Registered before main runs the tests; GoogleTest owns the listener from here on.
[[maybe_unused]] const bool g_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(limitFromEnvironment()));
    return true;
}();

} // namespace
