#include "selftest/core/TestRunner.h"

#include "selftest/core/Bus.h"
#include "selftest/core/Texts.h"

#include <chrono>

namespace selftest {

namespace {
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
} // namespace

TestRunner::TestRunner(Bus& aBus, RunnerView& aView)
    : m_bus(aBus), m_view(aView), m_ataTest(std::make_unique<Test>(aBus, ATA_TEST, aView)),
      m_aldlTest(std::make_unique<Test>(aBus, ALDL_TEST, aView)),
      m_j1939Test(std::make_unique<Test>(aBus, J1939_TEST, aView)) {}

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
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        m_runnerBusy = true;
        m_cancelLinePending = false;
    }
    // Set here, not on the runner thread, so that a Cancel right after Run Test is not lost.
    m_runActive = true;
    clearReportText();
    m_comPort = aComPort;
    m_thread = std::thread([this] { runTests(); });
}

void TestRunner::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_runActive = false;
    }
    m_wake.notify_all();
    // Never wait for testLock here: its holder may be waiting for this (the user interface) thread.
    std::unique_lock<std::recursive_mutex> tests(testLock, std::try_to_lock);
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    if (tests.owns_lock()) {
        if (Test* test = m_currentTest) {
            test->cancel();
        }
        appendReportText(texts::CANCEL_LINE);
    } else if (m_runnerBusy) {
        // The runner cancels the test within its poll and writes the line in endRun.
        m_cancelLinePending = true;
    } else {
        appendReportText(texts::CANCEL_LINE);
    }
}

void TestRunner::wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

int TestRunner::runTests() {
    beginRun();
    if (runTest(*m_ataTest, BusLight::Ata) && runTest(*m_aldlTest, BusLight::Aldl) &&
        runTest(*m_j1939Test, BusLight::J1939)) {
        endRun();
    }
    return 0;
}

void TestRunner::beginRun() {
    m_currentTest = nullptr;
    m_view.setRunControls(true);
    m_view.setLight(BusLight::Ata, LightState::Idle);
    m_view.setLight(BusLight::Aldl, LightState::Idle);
    m_view.setLight(BusLight::J1939, LightState::Idle);
    comPort = m_comPort;
}

bool TestRunner::runTest(Test& aTest, BusLight aLight) {
    if (!m_runActive) {
        endRun();
        return false;
    }
    m_currentTest = &aTest;
    m_bus.addClient(&aTest);
    aTest.run();

    int polls = 0;
    while (!aTest.isDone()) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            if (m_wake.wait_for(lock, POLL_INTERVAL, [this] { return !m_runActive; })) {
                break;
            }
        }
        ++polls;
        if (polls % RETRANSMIT_EVERY == 0) {
            aTest.retransmit();
        }
        if (polls == MAX_POLLS) {
            break;
        }
    }

    m_bus.removeClient(&aTest);
    // No lock is held here, so the reader of the ended connection can be joined.
    m_bus.waitForReader();
    if (polls == MAX_POLLS) {
        aTest.timeout();
    }
    if (!m_runActive) {
        aTest.cancel(); // nothing if the test has ended meanwhile
    }

    switch (aTest.result()) {
    case Test::RESULT_SUCCESS:
        m_view.setLight(aLight, LightState::Success);
        break;
    case Test::RESULT_NO_HARDWARE:
        m_view.setLight(aLight, LightState::NoHardware);
        break;
    case Test::RESULT_RECEIVE_FAILED:
    case Test::RESULT_TRANSMIT_FAILED:
        m_view.setLight(aLight, LightState::NoTraffic);
        break;
    case Test::RESULT_PORT_FAILED:
        m_runActive = false;
        break;
    default:
        break;
    }

    m_currentTest = nullptr;
    if (m_runActive) {
        return true;
    }
    endRun();
    return false;
}

void TestRunner::endRun() {
    m_currentTest = nullptr;
    m_runActive = false;
    {
        std::lock_guard<std::mutex> lock(m_cancelMutex);
        if (m_cancelLinePending) {
            appendReportText(texts::CANCEL_LINE);
            m_cancelLinePending = false;
        }
        m_runnerBusy = false;
    }
    m_view.setStatusText("");
    m_view.setRunControls(false);
}

} // namespace selftest
