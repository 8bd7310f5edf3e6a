#pragma once

#include "selftest/core/BusCheck.h"
#include "selftest/core/RunContext.h"
#include "selftest/core/RunnerView.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace selftest {

// Runs the three bus checks, ATA, ALDL and J1939, one after the other on a runner thread. Each check
// gets at most 30 polls of 100 ms (the test message goes out again at polls 10, 20 and 30); each
// result is shown on the bus's light. Owns the three checks and the context they share (the port, the
// report, their lock); runs them on the AdapterLibrary it is given, which must outlive it.
//
// The user interface thread (start, cancel, the destructor) never waits for the checks' lock: cancel()
// only tries it. When another thread holds it, the runner thread cancels the check itself at once and
// writes the cancel line after the check's own lines.
class TestRunner {
public:
    TestRunner(AdapterLibrary& p_adapter, RunnerView& p_view);
    TestRunner(const TestRunner&) = delete;
    TestRunner& operator=(const TestRunner&) = delete;
    // Cancels a run that is active and waits for the runner thread.
    ~TestRunner();

    // Run Test: starts a run on COM<p_comPort>; does nothing while a run is active.
    void start(std::int16_t p_comPort);
    // Cancel Test (and Exit): ends the run at once and writes the cancel line (texts::CANCEL_LINE) to
    // the report.
    void cancel();
    bool isRunActive() const { return m_runActive; }
    // Waits for the runner thread to end.
    void wait();

    // The report of the last run (emptied when a run starts), lines ended by a line feed.
    std::string report() const { return m_context.report(); }
    // The port of the last run.
    std::int16_t comPort() const { return m_context.comPort(); }

    BusCheck& ataCheck() { return *m_ataCheck; }
    BusCheck& aldlCheck() { return *m_aldlCheck; }
    BusCheck& j1939Check() { return *m_j1939Check; }

private:
    static constexpr int MAX_POLLS = 30;
    static constexpr int RETRANSMIT_EVERY = 10;

    void runChecks();
    void beginRun();
    bool runCheck(BusCheck& p_check, BusLight p_light);
    void endRun();

    AdapterLibrary& m_adapter;
    RunnerView& m_view;
    RunContext m_context; // before the checks, which hold it
    std::unique_ptr<BusCheck> m_ataCheck;
    std::unique_ptr<BusCheck> m_aldlCheck;
    std::unique_ptr<BusCheck> m_j1939Check;
    std::atomic<BusCheck*> m_currentCheck{nullptr};
    std::atomic<bool> m_runActive{false};

    std::mutex m_wakeMutex; // with m_wake: a cancel ends the 100 ms poll wait at once
    std::condition_variable m_wake;

    std::mutex m_cancelMutex; // leaf lock over the two fields below
    bool m_runnerBusy = false;
    bool m_cancelLinePending = false;

    std::thread m_thread;
};

} // namespace selftest
