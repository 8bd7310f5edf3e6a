#include "selftest/core/TestRunner.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/Texts.h"

#include <chrono>

namespace selftest {

namespace {
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
} // namespace

TestRunner::TestRunner(AdapterLibrary& aAdapter, RunnerView& aView)
    : m_adapter(aAdapter), m_view(aView),
      m_ataCheck(std::make_unique<BusCheck>(aAdapter, ATA_CHECK, aView, m_context)),
      m_aldlCheck(std::make_unique<BusCheck>(aAdapter, ALDL_CHECK, aView, m_context)),
      m_j1939Check(std::make_unique<BusCheck>(aAdapter, J1939_CHECK, aView, m_context)) {}

TestRunner::~TestRunner() {
    // A run still going is cancelled; with none, nothing is written (the cancel line is Cancel Test's
    // and Exit's, not the window's closing by its OK).
    if (m_runActive) {
        cancel();
    }
    wait();
}

void TestRunner::start(std::int16_t aComPort) {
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
    m_context.setComPort(aComPort);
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

bool TestRunner::runCheck(BusCheck& aCheck, BusLight aLight) {
    if (!m_runActive) {
        endRun();
        return false;
    }
    m_currentCheck = &aCheck;
    m_adapter.addListener(&aCheck);
    aCheck.run();

    int polls = 0;
    while (!aCheck.isDone()) {
        {
            std::unique_lock lock(m_wakeMutex);
            if (m_wake.wait_for(lock, POLL_INTERVAL, [this] { return !m_runActive; })) {
                break;
            }
        }
        ++polls;
        if (polls % RETRANSMIT_EVERY == 0) {
            aCheck.retransmit();
        }
        if (polls == MAX_POLLS) {
            break;
        }
    }

    m_adapter.removeListener(&aCheck);
    // No lock is held here, so the reader of the ended connection can be joined.
    m_adapter.waitForReader();
    if (polls == MAX_POLLS) {
        aCheck.timeout();
    }
    if (!m_runActive) {
        aCheck.cancel(); // nothing if the check has ended meanwhile
    }

    switch (aCheck.result()) {
    case CheckResult::Success:
        m_view.setLight(aLight, LightState::Success);
        break;
    case CheckResult::NoHardware:
        m_view.setLight(aLight, LightState::NoHardware);
        break;
    case CheckResult::ReceiveFailed:
    case CheckResult::TransmitFailed:
        m_view.setLight(aLight, LightState::NoTraffic);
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
