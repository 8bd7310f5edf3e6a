// Test stand-in for the self-test core: behaves towards the dialogs as the agreed interface says
// (COM1 answers, COM2 cannot be opened), without a library or a cable.
#include "FakeCoreControl.h"
#include "selftest/core/Bus.h"
#include "selftest/core/HardwareVersion.h"
#include "selftest/core/Test.h"
#include "selftest/core/TestMasks.h"
#include "selftest/core/TestRunner.h"

#include <chrono>
#include <stdexcept>

namespace selftest {
namespace {
std::mutex s_mutex;
bool s_libraryPresent = true;
bool s_busExists = false;
std::map<std::string, int> s_masks;
bool s_allow = false;
int s_duration = 200;
std::string s_report;
} // namespace

namespace fake {
void setLibraryPresent(bool aPresent) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_libraryPresent = aPresent;
}
bool busExists() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_busExists;
}
void setStoredMasks(const std::map<std::string, int>& aMasks) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_masks = aMasks;
}
std::map<std::string, int> storedMasks() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_masks;
}
void setAllowTestMaskChanges(bool aAllow) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_allow = aAllow;
}
void setTestDuration(int aMilliseconds) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_duration = aMilliseconds;
}
} // namespace fake

Bus& Bus::getInstance() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_libraryPresent) {
        throw std::runtime_error("VelkorRP.dll was not found.");
    }
    s_busExists = true;
    static Bus bus;
    return bus;
}

void Bus::delteInstance() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_busExists) {
        throw std::logic_error("Bus does not exist.");
    }
    s_busExists = false;
}

std::string reportText() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_report;
}

namespace {
void appendReport(const std::string& aText) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_report += aText;
}
} // namespace

void readMask(const std::string& aName, int& aReceive, int& aTransmit) {
    std::lock_guard<std::mutex> lock(s_mutex);
    const auto found = s_masks.find(aName);
    const int value = found == s_masks.end() ? 3 : found->second;
    aReceive = value & 1;
    aTransmit = (value >> 1) & 1;
}

void writeMask(const std::string& aName, int aReceive, int aTransmit) {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_masks[aName] = (aReceive != 0 ? 1 : 0) + (aTransmit != 0 ? 2 : 0);
}

bool allowTestMaskChanges() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_allow;
}

HardwareVersionResult queryHardwareVersion(std::int16_t aComPort) {
    HardwareVersionResult result;
    if (aComPort == 1) {
        result.hardware = "1";
        result.firmware = "2.0.0.5";
    } else {
        result.code = 194;
        result.errorMessage = "Could not open COM" + std::to_string(aComPort) +
                              ".\nPlease check the COM port settings on your PC and try again.";
    }
    return result;
}

TestRunner::TestRunner(RunnerView& aView) : m_view(aView) {}

TestRunner::~TestRunner() {
    cancel();
    wait();
}

void TestRunner::start(std::int16_t aComPort) {
    wait();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runActive = true;
    }
    m_thread = std::thread([this, aComPort] { run(aComPort); });
}

void TestRunner::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runActive = false;
    }
    m_changed.notify_all();
    appendReport("The user canceled all test at this point.\n");
}

bool TestRunner::isRunActive() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runActive;
}

void TestRunner::wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void TestRunner::run(std::int16_t aComPort) {
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_report.clear();
    }
    m_view.setRunControls(true);
    for (BusLight bus : {BusLight::Ata, BusLight::Aldl, BusLight::J1939}) {
        m_view.setLight(bus, LightState::Idle);
    }
    const std::pair<BusLight, std::string> buses[] = {
        {BusLight::Ata, "ATA"}, {BusLight::Aldl, "ALDL"}, {BusLight::J1939, "J1939"}};
    int duration = 0;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        duration = s_duration;
    }
    for (const auto& [bus, name] : buses) {
        if (!isRunActive()) {
            break;
        }
        appendReport("Start " + name + "Test.\n");
        m_view.setStatusText(name + ": Connect test.");
        if (aComPort != 1) {
            appendReport("  Could not open COM" + std::to_string(aComPort) + ".\nStop " + name + "Test.\n\n");
            m_view.showPortFailure(aComPort);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_runActive = false;
            break;
        }
        appendReport("  Connect test was successful.\n");
        m_view.setStatusText(name + ": Receive test.");
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool cancelled =
            m_changed.wait_for(lock, std::chrono::milliseconds(duration), [this] { return !m_runActive; });
        lock.unlock();
        if (cancelled) {
            break;
        }
        appendReport("  Receive test was successful.\n  Transmit test was successful.\nStop " + name +
                     "Test.\n\n");
        m_view.setLight(bus, LightState::Success);
    }
    m_view.setRunControls(false);
    m_view.setStatusText("");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runActive = false;
}

} // namespace selftest
