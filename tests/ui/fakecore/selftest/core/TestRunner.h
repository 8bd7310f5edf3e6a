#pragma once
// Test stand-in for the self-test core's runner (the agreed interface only).
#include "selftest/core/RunnerView.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace selftest {
class TestRunner {
public:
    explicit TestRunner(RunnerView& aView);
    ~TestRunner();
    void start(std::int16_t aComPort);
    void cancel();
    bool isRunActive() const;
    void wait();

private:
    void run(std::int16_t aComPort);
    RunnerView& m_view;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_runActive = false;
    std::thread m_thread;
};
} // namespace selftest
