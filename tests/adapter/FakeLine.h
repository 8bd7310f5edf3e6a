#pragma once

// A cable for the link's unit tests, with no port behind it: lines are opened from it (it is the
// link's LineOpener), bytes are pushed to the library and every write is recorded with its time.
// It can hang up the line it gave, refuse to open again until plugged back in, and stall writes.

#include "platform/SerialLine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace velkortest {

class FakeCable {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;

    struct Write {
        Clock::time_point at;
        Bytes bytes;
        int line; // which opening of the cable took it (1 for the first)
    };

    // The link's LineOpener: a new line while plugged in, none otherwise.
    std::unique_ptr<platform::SerialLine> open(const std::string& p_portName) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        lastPortName = p_portName;
        if (!m_plugged) {
            return nullptr;
        }
        ++m_opens;
        m_toLibrary.clear();
        return std::make_unique<Line>(*this, m_opens);
    }
    std::function<std::unique_ptr<platform::SerialLine>(const std::string&)> opener() {
        return [this](const std::string& p_portName) { return open(p_portName); };
    }

    // Bytes from the cable, all there for the next read at once.
    void push(const Bytes& p_bytes) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_toLibrary.insert(m_toLibrary.end(), p_bytes.begin(), p_bytes.end());
        }
        m_changed.notify_all();
    }
    // The line given last hangs up, and opening fails until plugIn.
    void unplug() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_plugged = false;
            m_hungUp = m_opens;
        }
        m_changed.notify_all();
    }
    void plugIn() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_plugged = true;
    }
    // While stalled, a write takes nothing and returns at its timeout.
    void stallWrites(bool p_stalled) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stalled = p_stalled;
        }
        m_changed.notify_all();
    }

    // Waits until p_done holds for the writes so far, or the deadline passes; returns its last value.
    bool waitForWrites(const std::function<bool(const std::vector<Write>&)>& p_done,
                       std::chrono::milliseconds p_within = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, p_within, [&] { return p_done(m_writes); });
    }
    std::vector<Write> writes() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_writes;
    }
    int opens() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_opens;
    }

    std::string lastPortName;

private:
    class Line : public platform::SerialLine {
    public:
        Line(FakeCable& p_cable, int p_number) : m_cable(p_cable), m_number(p_number) {}

        ReadResult read(std::span<std::uint8_t> p_buffer, Clock::time_point p_deadline) override {
            std::unique_lock<std::mutex> lock(m_cable.m_mutex);
            m_cable.m_changed.wait_until(lock, p_deadline, [&] {
                return m_woken || hungUp() || !m_cable.m_toLibrary.empty();
            });
            if (m_woken) {
                m_woken = false;
                return {ReadStatus::Woken, 0};
            }
            if (hungUp()) {
                return {ReadStatus::HungUp, 0};
            }
            const std::size_t count = std::min(p_buffer.size(), m_cable.m_toLibrary.size());
            if (count == 0) {
                return {ReadStatus::Timeout, 0};
            }
            std::copy_n(m_cable.m_toLibrary.begin(), count, p_buffer.begin());
            m_cable.m_toLibrary.erase(m_cable.m_toLibrary.begin(),
                                      m_cable.m_toLibrary.begin() + static_cast<std::ptrdiff_t>(count));
            return {ReadStatus::Data, count};
        }

        std::size_t write(std::span<const std::uint8_t> p_bytes, std::chrono::milliseconds p_timeout) override {
            std::unique_lock<std::mutex> lock(m_cable.m_mutex);
            m_cable.m_changed.wait_for(lock, p_timeout, [&] { return !m_cable.m_stalled || hungUp(); });
            if (m_cable.m_stalled || hungUp()) {
                return 0;
            }
            m_cable.m_writes.push_back({Clock::now(), Bytes(p_bytes.begin(), p_bytes.end()), m_number});
            lock.unlock();
            m_cable.m_changed.notify_all();
            return p_bytes.size();
        }

        void wake() override {
            {
                const std::lock_guard<std::mutex> lock(m_cable.m_mutex);
                m_woken = true;
            }
            m_cable.m_changed.notify_all();
        }

    private:
        bool hungUp() const { return m_cable.m_hungUp >= m_number; }

        FakeCable& m_cable;
        const int m_number;
        bool m_woken{false}; // under the cable's mutex
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::uint8_t> m_toLibrary;
    std::vector<Write> m_writes;
    int m_opens{0};
    int m_hungUp{0}; // lines up to this number have hung up
    bool m_plugged{true};
    bool m_stalled{false};
};

} // namespace velkortest
