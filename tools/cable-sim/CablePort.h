#pragma once

// The cable's port: a pseudo-terminal pair while plugged in, the stable link to its slave (when asked
// for), and the reader thread that takes the host's bytes off the line and hands on whole frames.
// Every call into the operating system that the simulated cable makes is here.
//
// Owner: the simulator. open()/close() (plug and unplug) come from any thread, serialised here; the
// paced writer's thread calls write(); the reader thread calls the listener.
// Lock order: the plug mutex first (held through open and close, the listener's plug hooks included,
// which may lock the writer and the responder), then the state mutex or the write mutex, each a leaf.
// The write mutex is held while write() waits for room on the line; close() makes that wait let go
// (a wake pipe) before it takes the mutex. No port lock is held while the listener hears of a frame,
// and the reader never takes the plug mutex, so close() may join it.

#include "FrameAssembler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cablesim {

class CablePort {
public:
    struct Listener {
        std::function<void(LinkFrame)> frame;     // from the reader thread, in line order
        std::function<void(std::uint64_t)> dropped; // frames the assembler could not decode
        std::function<void()> plugging;            // before the port takes bytes either way
        std::function<void()> unplugged;           // once the reader has stopped
    };

    CablePort(std::string p_linkPath, Listener p_listener);
    ~CablePort(); // close(), and the link gone
    CablePort(const CablePort&) = delete;
    CablePort& operator=(const CablePort&) = delete;

    // A new pseudo-terminal pair, the link pointed to its slave; nothing when plugged. Throws
    // ResourceFailure when the system gives none.
    void open();
    // Removes the link, hangs up the cable's end and stops the reader; nothing when unplugged.
    void close();
    bool plugged() const { return m_plugged; }
    std::string slavePath() const; // empty while unplugged
    const std::string& linkPath() const { return m_linkPath; }
    // false: the reader stops taking bytes, so the host's writes fill the line and then stall.
    void setReading(bool p_reading);
    // All of the bytes to the host, waiting for room; false once unplugged or on a failure.
    bool write(const std::uint8_t* p_data, std::size_t p_size);

private:
    struct Pty;
    void pointLink(const std::string& p_target);
    void removeLink();
    void readLoop(Pty& p_pty);

    const std::string m_linkPath;
    const Listener m_listener;
    std::mutex m_plugMutex;
    std::atomic<bool> m_plugged{false};
    std::unique_ptr<Pty> m_pty; // changes only under m_plugMutex, and then under m_writeMutex too
    std::thread m_reader;

    mutable std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    std::string m_slavePath;
    bool m_reading = true;

    std::mutex m_writeMutex;
};

} // namespace cablesim
