#include "ModuleScheduler.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace cablesim {

ModuleScheduler::ModuleScheduler(Gate p_gate) : m_gate(std::move(p_gate)) {
    m_thread = std::thread([this] { run(); });
}

ModuleScheduler::~ModuleScheduler() { stop(); }

void ModuleScheduler::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void ModuleScheduler::adopt(std::unique_ptr<BusModule> p_module) {
    {
        std::lock_guard lock(m_mutex);
        m_due.push_back(Clock::now() + p_module->interval());
        m_modules.push_back(std::move(p_module));
        ++m_generation;
    }
    m_wake.notify_all();
}

void ModuleScheduler::post(std::uint8_t p_type, Bytes p_payload) {
    {
        std::lock_guard lock(m_mutex);
        m_hostFrames.push_back(HostFrame{p_type, std::move(p_payload)});
    }
    m_wake.notify_all();
}

void ModuleScheduler::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        while (!m_hostFrames.empty()) {
            const HostFrame frame = std::move(m_hostFrames.front());
            m_hostFrames.pop_front();
            for (const auto& module : m_modules) {
                if (module->frameType() == frame.type && m_gate(*module)) {
                    module->onHostFrame(frame.payload);
                }
            }
        }
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (std::size_t i = 0; i < m_modules.size(); ++i) {
            BusModule& module = *m_modules[i];
            if (m_due[i] <= now) {
                if (m_gate(module)) {
                    module.onTick();
                }
                const auto interval = std::max(module.interval(), std::chrono::milliseconds(1));
                m_due[i] += interval;
                if (m_due[i] <= now) {
                    m_due[i] = now + interval;
                }
            }
            next = next ? std::min(*next, m_due[i]) : m_due[i];
        }
        const std::uint64_t generation = m_generation;
        const auto woken = [&] { return m_stop || !m_hostFrames.empty() || m_generation != generation; };
        if (next) {
            m_wake.wait_until(lock, *next, woken);
        } else {
            m_wake.wait(lock, woken);
        }
    }
}

} // namespace cablesim
