#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace selftest {

// What the three bus checks of a TestRunner share: the lock that orders them against each other and
// against a cancel, the COM port a run connects to, and the report a run writes. The runner owns one
// and hands it to its checks; nothing of it is global.
class RunContext {
public:
    // Held by a check for each of its steps (recursive: a step may cancel or finish inside another).
    // Nesting order: the AdapterLibrary's listener lock, this lock, the AdapterLibrary's instance
    // lock. The user interface thread never waits for it (see TestRunner::cancel).
    std::recursive_mutex& checkLock() { return m_checkLock; }

    // The selected COM port, 1 or 2: the device id of every connect and the number in port messages.
    std::int16_t comPort() const { return m_comPort; }
    void setComPort(std::int16_t p_comPort) { m_comPort = p_comPort; }

    // The report of the current run, lines ended by a line feed. Its lock is taken only for the copy
    // or the append.
    std::string report() const {
        std::lock_guard lock(m_reportMutex);
        return m_report;
    }
    void appendReport(const std::string& p_line) {
        std::lock_guard lock(m_reportMutex);
        m_report += p_line;
    }
    void clearReport() {
        std::lock_guard lock(m_reportMutex);
        m_report.clear();
    }

private:
    std::recursive_mutex m_checkLock;
    std::atomic<std::int16_t> m_comPort{1};
    mutable std::mutex m_reportMutex;
    std::string m_report;
};

} // namespace selftest
