#pragma once

// The bus modules of a cable and the one thread that runs them (BusModule.h): the host's frames of
// each module's frame type, in the order they arrived, and each module's tick every interval().
//
// Owner: the simulator, which owns the modules through it. The port's reader thread posts host frames;
// any thread adds a module; only the scheduler thread calls a module.
// Lock order: its mutex is held while a module runs, so it comes first: scheduler, then whatever the
// module locks (its own state, then its emitter: the control responder, then the paced writer). The
// gate is asked under it too. Nothing that a module calls may come back into the scheduler.
//
// A module plugs in through adopt() alone: nothing else of the cable knows one module from another.

#include "BusModule.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cablesim {

class ModuleScheduler {
public:
    using Clock = std::chrono::steady_clock;
    // Whether a module may run now (the cable's mode, silence, plug).
    using Gate = std::function<bool(const BusModule&)>;

    explicit ModuleScheduler(Gate p_gate);
    ~ModuleScheduler(); // stop()
    ModuleScheduler(const ModuleScheduler&) = delete;
    ModuleScheduler& operator=(const ModuleScheduler&) = delete;

    // Takes the module; its first tick is one interval from now.
    void adopt(std::unique_ptr<BusModule> p_module);
    // A frame from the host, for every module of its type.
    void post(std::uint8_t p_type, Bytes p_payload);
    // Joins the thread; no module runs after it returns.
    void stop();

private:
    struct HostFrame {
        std::uint8_t type;
        Bytes payload;
    };
    void run();

    const Gate m_gate;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::unique_ptr<BusModule>> m_modules;
    std::vector<Clock::time_point> m_due;
    std::deque<HostFrame> m_hostFrames;
    std::uint64_t m_generation = 0; // changes when a module is added
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace cablesim
