#include "selftest/core/TestRunner.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/Texts.h"

#include <chrono>

namespace selftest {

namespace {
// A bus check's step: it looks for the answer every 100 ms, sends again every RETRANSMIT_EVERY steps
// and gives up after MAX_POLLS (3 s, three sends: a module answers within milliseconds, so a missed
// frame costs one second, not the run). Cancel ends the wait at once: the step waits on m_wake.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
} // namespace

TestRunner::TestRunner(AdapterLibrary& p_adapter, RunnerView& p_view)
    : m_adapter(p_adapter), m_view(p_view),
      m_ataCheck(std::make_unique<BusCheck>(p_adapter, ATA_CHECK, p_view, m_context)),
      m_aldlCheck(std::make_unique<BusCheck>(p_adapter, ALDL_CHECK, p_view, m_context)),
      m_j1939Check(std::make_unique<BusCheck>(p_adapter, J1939_CHECK, p_view, m_context)) {}

TestRunner::~TestRunner() {
    // A run still going is cancelled; with none, nothing is written (the cancel line is Cancel Test's
    // and Exit's, not the window's closing by its OK).
    if (m_runActive) {
        cancel();
    }
    wait();
}

void TestRunner::start(std::int16_t p_comPort) {
    if (m_runActive) {
        return;
    }
    wait(); // the previous run has ended; its thread is on its way out
    {
        std::lock_guard lock(m_cancelMutex);
        m_runnerBusy = true;
        m_cancelLinePending = false;
    }
    // Set here, not on the runner thread, so that a Cancel right after Run Test is not lost.
    m_runActive = true;
    // The previous run's thread has been joined: no check reads the context now.
    m_context.clearReport();
    m_context.setComPort(p_comPort);
    m_thread = std::thread([this] { runChecks(); });
}

void TestRunner::cancel() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_runActive = false;
    }
    m_wake.notify_all();
    // Never wait for the checks' lock here: its holder may be waiting for this (the user interface)
    // thread.
    std::unique_lock checks(m_context.checkLock(), std::try_to_lock);
    std::lock_guard lock(m_cancelMutex);
    if (checks.owns_lock()) {
        if (BusCheck* check = m_currentCheck) {
            check->cancel();
        }
        m_context.appendReport(texts::CANCEL_LINE);
    } else if (m_runnerBusy) {
        // The runner cancels the check within its poll and writes the line in endRun.
        m_cancelLinePending = true;
    } else {
        m_context.appendReport(texts::CANCEL_LINE);
    }
}

void TestRunner::wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TestRunner::runChecks() {
    beginRun();
    if (runCheck(*m_ataCheck, BusLight::Ata) && runCheck(*m_aldlCheck, BusLight::Aldl) &&
        runCheck(*m_j1939Check, BusLight::J1939)) {
        endRun();
    }
}

void TestRunner::beginRun() {
    m_currentCheck = nullptr;
    m_view.setRunControls(true);
    m_view.setLight(BusLight::Ata, LightState::Idle);
    m_view.setLight(BusLight::Aldl, LightState::Idle);
    m_view.setLight(BusLight::J1939, LightState::Idle);
}

bool TestRunner::runCheck(BusCheck& p_check, BusLight p_light) {
    if (!m_runActive) {
        endRun();
        return false;
    }
    m_currentCheck = &p_check;
    m_adapter.addListener(&p_check);
    p_check.run();

    int polls = 0;
    while (!p_check.isDone()) {
        {
            std::unique_lock lock(m_wakeMutex);
            if (m_wake.wait_for(lock, POLL_INTERVAL, [this] { return !m_runActive; })) {
                break;
            }
        }
        ++polls;
        if (polls % RETRANSMIT_EVERY == 0) {
            p_check.retransmit();
        }
        if (polls == MAX_POLLS) {
            break;
        }
    }

    m_adapter.removeListener(&p_check);
    // No lock is held here, so the reader of the ended connection can be joined.
    m_adapter.waitForReader();
    if (polls == MAX_POLLS) {
        p_check.timeout();
    }
    if (!m_runActive) {
        p_check.cancel(); // nothing if the check has ended meanwhile
    }

    switch (p_check.result()) {
    case CheckResult::Success:
        m_view.setLight(p_light, LightState::Success);
        break;
    case CheckResult::NoHardware:
        m_view.setLight(p_light, LightState::NoHardware);
        break;
    case CheckResult::ReceiveFailed:
    case CheckResult::TransmitFailed:
        m_view.setLight(p_light, LightState::NoTraffic);
        break;
    case CheckResult::PortFailed:
        m_runActive = false;
        break;
    case CheckResult::Canceled:
        break; // the light stays idle
    }

    m_currentCheck = nullptr;
    if (m_runActive) {
        return true;
    }
    endRun();
    return false;
}

void TestRunner::endRun() {
    m_currentCheck = nullptr;
    m_runActive = false;
    {
        std::lock_guard lock(m_cancelMutex);
        if (m_cancelLinePending) {
            m_context.appendReport(texts::CANCEL_LINE);
            m_cancelLinePending = false;
        }
        m_runnerBusy = false;
    }
    m_view.setStatusText("");
    m_view.setRunControls(false);
}

} // namespace selftest
