#pragma once

// A host thread that reads one client with blocking reads, as a host application's reader does, and
// keeps what it read; tests wait for what they expect with a deadline. The thread ends when its read
// ends with an error (the client disconnected); the destructor disconnects the client if it is still
// reading, so that the library is never unloaded under a read.

#include "LibraryFixture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace e2e {

class Collector {
public:
    using Bytes = std::vector<std::uint8_t>;
    using Clock = std::chrono::steady_clock;

    Collector(Library& p_library, short p_client) : m_library(p_library), m_client(p_client) {
        m_thread = std::thread([this] { readLoop(); });
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    ~Collector() {
        if (!finished()) {
            m_library.clientDisconnect(m_client);
        }
        m_thread.join();
    }

    // Waits until p_condition holds on the messages read so far (timestamps included); false at the
    // deadline.
    bool waitFor(const std::function<bool(const std::vector<Bytes>&)>& p_condition,
                 std::chrono::milliseconds p_timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, p_timeout, [&] { return p_condition(m_messages); });
    }

    std::vector<Bytes> messages() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

    std::size_t count() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }

    // The result of the read that ended the thread (an error, negated; 0 would be a blocking read that
    // came back empty); none while the thread still reads.
    std::optional<short> ending() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_ending;
    }

    // Waits until the reads have ended (the client was disconnected); false at the deadline.
    bool waitForEnd(std::chrono::milliseconds p_timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, p_timeout, [&] { return m_ending.has_value(); });
    }

private:
    bool finished() const { return ending().has_value(); }

    void readLoop() {
        std::vector<char> buffer(512);
        for (;;) {
            const short n =
                m_library.readMessage(m_client, buffer.data(), static_cast<short>(buffer.size()), 1);
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0) {
                m_ending = n;
                m_changed.notify_all();
                return;
            }
            m_messages.emplace_back(buffer.begin(), buffer.begin() + n);
            m_changed.notify_all();
        }
    }

    Library& m_library;
    const short m_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_messages;
    std::optional<short> m_ending;
    std::thread m_thread;
};

} // namespace e2e
