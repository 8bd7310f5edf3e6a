#pragma once

#include "selftest/core/RunnerView.h"
#include "selftest/core/Test.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace selftest {

// Runs the three bus tests, ATA, ALDL and J1939, one after the other on a runner thread. Each test
// gets at most 30 polls of 100 ms (the test message goes out again at polls 10, 20 and 30); each
// result is shown on the bus's light. Owns the three tests; runs them on the Bus it is given, which
// must outlive it.
//
// The user interface thread (start, cancel, the destructor) never waits for testLock: cancel() only
// tries it. When another thread holds it, the runner thread cancels the test itself at once and
// writes the cancel line after the test's own lines.
class TestRunner {
public:
    TestRunner(Bus& aBus, RunnerView& aView);
    TestRunner(const TestRunner&) = delete;
    TestRunner& operator=(const TestRunner&) = delete;
    // Cancels a run that is active and waits for the runner thread.
    ~TestRunner();

    // Run Test: starts a run on COM<aComPort>; does nothing while a run is active.
    void start(std::int16_t aComPort);
    // Cancel Test (and Exit): ends the run at once and writes the cancel line (texts::CANCEL_LINE) to
    // the report.
    void cancel();
    bool isRunActive() const { return m_runActive; }
    // Waits for the runner thread to end.
    void wait();

    Test& ataTest() { return *m_ataTest; }
    Test& aldlTest() { return *m_aldlTest; }
    Test& j1939Test() { return *m_j1939Test; }

private:
    static constexpr int MAX_POLLS = 30;
    static constexpr int RETRANSMIT_EVERY = 10;

    int runTests();
    void beginRun();
    bool runTest(Test& aTest, BusLight aLight);
    void endRun();

    Bus& m_bus;
    RunnerView& m_view;
    std::unique_ptr<Test> m_ataTest;
    std::unique_ptr<Test> m_aldlTest;
    std::unique_ptr<Test> m_j1939Test;
    std::atomic<Test*> m_currentTest{nullptr};
    std::atomic<bool> m_runActive{false};
    std::int16_t m_comPort = 1;

    std::mutex m_wakeMutex; // with m_wake: a cancel ends the 100 ms poll wait at once
    std::condition_variable m_wake;

    std::mutex m_cancelMutex; // leaf lock over the two fields below
    bool m_runnerBusy = false;
    bool m_cancelLinePending = false;

    std::thread m_thread;
};

} // namespace selftest
