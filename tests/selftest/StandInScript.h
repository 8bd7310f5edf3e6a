#pragma once

// Shared between the tests and the stand-in adapter library that they build: the test owns a
// Script, hands it to the loaded stand-in through its exported StandIn_attach, and scripts the
// answers of the six RP1210 functions with it. The stand-in logs every call into it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

using Bytes = std::vector<std::uint8_t>;

// One answer of RP1210_ReadMessage: a message (result > 0, bytes with their timestamp) or a code.
struct ReadItem {
    std::int16_t result;
    Bytes bytes;
};

struct Script {
    std::mutex mutex;
    std::condition_variable changed;

    // Scripted answers.
    std::int16_t connectResult = 0;             // 0: connect and hand out a client id
    std::deque<std::int16_t> disconnectResults; // taken one by one; then 0 when connected, else 129
    std::deque<std::int16_t> sendResults;       // taken one by one; then 0
    std::int16_t versionResult = 0;             // answer of command 14
    Bytes versionBytes{1, 2, 0, 0, 5};
    // A cable: messages that arrive after a connect, and the replies to a send.
    std::function<std::vector<ReadItem>(const std::string& p_protocol)> onConnect;
    std::function<std::vector<ReadItem>(const std::string& p_protocol, const Bytes& p_sent)> onSend;
    // Reads go on serving the queue after a disconnect until it is empty.
    bool readAfterDisconnect = false;
    // Reads wait, whatever the state, while this is set.
    bool holdReads = false;

    // State and log.
    bool connected = false;
    std::int16_t clientId = 0;
    std::int16_t nextClientId = 1;
    std::string protocol;
    std::deque<ReadItem> reads;
    std::vector<std::string> calls; // "connect J1708 1", "command 3", "read", "send 5", "disconnect 1", ...
    std::vector<Bytes> sent;
    int readersInside = 0;

    static Bytes message(const Bytes& p_body, std::uint32_t p_timestamp = 0x01020304) {
        Bytes bytes{static_cast<std::uint8_t>(p_timestamp >> 24),
                    static_cast<std::uint8_t>(p_timestamp >> 16), static_cast<std::uint8_t>(p_timestamp >> 8),
                    static_cast<std::uint8_t>(p_timestamp)};
        bytes.insert(bytes.end(), p_body.begin(), p_body.end());
        return bytes;
    }
    static ReadItem item(const Bytes& p_body) {
        Bytes bytes = message(p_body);
        return ReadItem{static_cast<std::int16_t>(bytes.size()), bytes};
    }
    static ReadItem code(std::int16_t p_code) { return ReadItem{p_code, {}}; }

    void push(const ReadItem& p_item) {
        std::lock_guard<std::mutex> lock(mutex);
        reads.push_back(p_item);
        changed.notify_all();
    }
    std::size_t countCalls(const std::string& p_prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        return countCallsLocked(p_prefix);
    }
    // The same, for a caller that holds the mutex.
    std::size_t countCallsLocked(const std::string& p_prefix) const {
        std::size_t count = 0;
        for (const std::string& call : calls) {
            count += call.rfind(p_prefix, 0) == 0 ? 1U : 0U;
        }
        return count;
    }
    std::vector<std::string> callLog() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Waits until p_condition (called with the mutex held) holds; false after the deadline.
    template <typename Condition> bool waitUntil(Condition p_condition, int p_milliseconds = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(p_milliseconds),
                                [&] { return p_condition(*this); });
    }
};

} // namespace standin

extern "C" using StandInAttachFunction = void(*)(standin::Script*);
