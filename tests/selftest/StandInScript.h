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
    std::function<std::vector<ReadItem>(const std::string& aProtocol)> onConnect;
    std::function<std::vector<ReadItem>(const std::string& aProtocol, const Bytes& aSent)> onSend;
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

    static Bytes message(const Bytes& aBody, std::uint32_t aTimestamp = 0x01020304) {
        Bytes bytes{static_cast<std::uint8_t>(aTimestamp >> 24), static_cast<std::uint8_t>(aTimestamp >> 16),
                    static_cast<std::uint8_t>(aTimestamp >> 8), static_cast<std::uint8_t>(aTimestamp)};
        bytes.insert(bytes.end(), aBody.begin(), aBody.end());
        return bytes;
    }
    static ReadItem item(const Bytes& aBody) {
        Bytes bytes = message(aBody);
        return ReadItem{static_cast<std::int16_t>(bytes.size()), bytes};
    }
    static ReadItem code(std::int16_t aCode) { return ReadItem{aCode, {}}; }

    void push(const ReadItem& aItem) {
        std::lock_guard<std::mutex> lock(mutex);
        reads.push_back(aItem);
        changed.notify_all();
    }
    std::size_t countCalls(const std::string& aPrefix) {
        std::lock_guard<std::mutex> lock(mutex);
        return countCallsLocked(aPrefix);
    }
    // The same, for a caller that holds the mutex.
    std::size_t countCallsLocked(const std::string& aPrefix) const {
        std::size_t count = 0;
        for (const std::string& call : calls) {
            count += call.rfind(aPrefix, 0) == 0 ? 1U : 0U;
        }
        return count;
    }
    std::vector<std::string> callLog() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // Waits until aCondition (called with the mutex held) holds; false after the deadline.
    template <typename Condition> bool waitUntil(Condition aCondition, int aMilliseconds = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(aMilliseconds),
                                [&] { return aCondition(*this); });
    }
};

} // namespace standin

extern "C" using StandInAttachFunction = void(*)(standin::Script*);
