#pragma once

#include "LinkCodec.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace cablesim {

// A simulated module (or group of modules) on one of the cable's buses.
//
// The simulator calls a module from its scheduler thread only, and only while the cable's link mode
// is one the module lives in (activeIn) and the module is not silent:
//   - onHostFrame for every frame the host sends of the module's frame type;
//   - onTick every interval() for periodic traffic.
// A module speaks with emit(), which sends one frame of its frame type toward the host; emit() may
// also be called from a test thread (hooks), and is dropped while the module may not speak.
class BusModule {
public:
    using Clock = std::chrono::steady_clock;
    using Emitter = std::function<bool(const BusModule&, const Bytes&)>;

    virtual ~BusModule() = default;
    BusModule(const BusModule&) = delete;
    BusModule& operator=(const BusModule&) = delete;

    virtual std::uint8_t frameType() const = 0;
    virtual bool activeIn(std::uint8_t p_linkMode) const = 0;
    virtual void onHostFrame(const Bytes& p_payload) = 0;
    virtual void onTick() {}

    // A silent module neither answers nor sends periodic traffic.
    void setSilent(bool p_silent) { m_silent = p_silent; }
    bool silent() const { return m_silent; }

    void setInterval(std::chrono::milliseconds p_interval) { m_intervalMs = p_interval.count(); }
    std::chrono::milliseconds interval() const { return std::chrono::milliseconds(m_intervalMs.load()); }

    // Set by the simulator when the module is added.
    void attach(Emitter p_emitter) {
        std::lock_guard lock(m_emitMutex);
        m_emitter = std::move(p_emitter);
    }

protected:
    BusModule() = default;

    // Sends one frame of frameType(); false when it was not sent (silent, wrong mode, unplugged).
    bool emit(const Bytes& p_payload) const {
        std::lock_guard lock(m_emitMutex);
        return m_emitter && m_emitter(*this, p_payload);
    }

private:
    std::atomic<bool> m_silent{false};
    std::atomic<std::int64_t> m_intervalMs{100};
    mutable std::mutex m_emitMutex;
    Emitter m_emitter;
};

} // namespace cablesim
