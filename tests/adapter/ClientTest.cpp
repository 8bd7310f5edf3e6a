// The blocking send of a client when the line stops taking bytes: a peer on a pseudo-terminal
// answers the connect and then stops reading, so the link's writes stall in their timeout.
#include "PtyPair.h"
#include "VelkorRP.h"
#include "adapter/client/Client.h"
#include "adapter/config/VendorInformation.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velkorrp::Client;
using Bytes = std::vector<std::uint8_t>;

// Plays the cable: acknowledges every mode request until told to stop reading the line.
class Peer {
public:
    explicit Peer(PtyPair& p_pty) : m_pty(p_pty), m_thread([this] { run(); }) {}
    ~Peer() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void stopReading() { m_reading = false; }

private:
    void run() {
        Bytes seen;
        while (!m_stop) {
            if (!m_reading) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop.load(); });
                return;
            }
            for (const std::uint8_t byte : m_pty.receive(1, 5ms)) {
                seen.push_back(byte);
                // FE 02 00 00 m: a mode request; answer FE 02 00 02 m.
                if (seen.size() >= 5 && seen[seen.size() - 5] == 0xFE && seen[seen.size() - 4] == 0x02 &&
                    seen[seen.size() - 3] == 0x00 && seen[seen.size() - 2] == 0x00) {
                    m_pty.send({0xFE, 0x02, 0x00, 0x02, seen.back()});
                }
            }
        }
    }

    PtyPair& m_pty;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reading{true};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

// The state letter of a thread of this process (R, S, ...).
char threadState(long p_tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(p_tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class StalledLine : public ::testing::Test {
protected:
    void connect(std::int32_t p_txSize) {
        const std::string ini =
            "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
            "Devices=1\nProtocols=0\n[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\n"
            "DeviceName=n\nDeviceParams=" +
            pty.slavePath() +
            "\n[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\n"
            "Devices=1\n";
        vendor = velkorrp::VendorInformation::read(platform::IniFile::fromText(ini));
        cable = std::make_shared<velkorrp::Cable>(*vendor->device(1), velkorrp::openSystemLine);
        device = Client::create(cable, *vendor->protocol("J1939"), nullptr, p_txSize, 0, false);
    }

    // Stops the peer reading and sends until a write cannot finish: the line's buffer is full and
    // every further write stalls for the write timeout.
    void fillLine() {
        peer.stopReading();
        for (int i = 0; i < 100000; ++i) {
            if (device->send(MESSAGE.data(), 14, 0, 1) == ERR_HARDWARE_NOT_RESPONDING) {
                return;
            }
        }
        FAIL() << "the line never filled";
    }

    // Starts a blocking send on another thread and waits until that thread sleeps inside it.
    // The result comes with the moment the call returned.
    using Ended = std::pair<std::int16_t, std::chrono::steady_clock::time_point>;
    std::future<Ended> blockingSend() {
        std::promise<long> tid;
        auto started = tid.get_future();
        auto result = std::async(std::launch::async, [this, &tid] {
            tid.set_value(syscall(SYS_gettid));
            const std::int16_t code = device->send(MESSAGE.data(), 14, 0, 1);
            return Ended{code, std::chrono::steady_clock::now()};
        });
        const long id = started.get();
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (threadState(id) != 'S' && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(threadState(id), 'S');
        return result;
    }

    const Bytes MESSAGE{0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    PtyPair pty;
    Peer peer{pty};
    std::unique_ptr<const velkorrp::VendorInformation> vendor;
    std::shared_ptr<velkorrp::Cable> cable;
    std::shared_ptr<Client> device;
};

TEST_F(StalledLine, ClearingTheTransmitQueueEndsAWaitingBlockingSendWith159) {
    connect(0);
    fillLine();
    // One message stalls in the writer for its timeout, two wait in the queue, the blocking one after them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(device->send(MESSAGE.data(), 14, 0, 0), 0);
    }
    auto waiting = blockingSend();
    std::uint8_t echoOn = 1;
    ASSERT_EQ(device->command(RP1210_Echo_Transmitted_Messages, &echoOn, 1), 0);
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::ready);
    EXPECT_EQ(waiting.get().first, ERR_MESSAGE_NOT_SENT);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(device->send(MESSAGE.data(), 14, 0, 0), 0);
    }
    auto closed = blockingSend();
    const auto begin = std::chrono::steady_clock::now();
    device->close();
    const Ended ended = closed.get();
    EXPECT_EQ(ended.first, ERR_MESSAGE_NOT_SENT);
    EXPECT_LT(ended.second - begin, 50ms); // the clear ends it, before close waits for anything
}

// Command 39 empties both queues: a blocking send whose message goes with them is told 159 at once,
// and the client sends on afterwards.
TEST_F(StalledLine, FlushEndsAWaitingBlockingSendWith159) {
    connect(0);
    fillLine();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(device->send(MESSAGE.data(), 14, 0, 0), 0);
    }
    auto waiting = blockingSend();
    ASSERT_EQ(device->command(RP1210_Flush_Tx_Rx_Buffers, nullptr, 0), 0);
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::ready);
    EXPECT_EQ(waiting.get().first, ERR_MESSAGE_NOT_SENT);
    EXPECT_EQ(device->send(MESSAGE.data(), 14, 0, 0), 0);
    device->close();
}

TEST_F(StalledLine, DisconnectEndsABlockingSendWaitingForRoomWith148) {
    connect(1); // one queued message fills the transmit queue
    fillLine();
    // Queue until full: one message stalls in the writer, one fills the queue.
    int queued = 0;
    while (queued < 2) {
        queued += device->send(MESSAGE.data(), 14, 0, 0) == 0 ? 1 : 0;
    }
    ASSERT_EQ(device->send(MESSAGE.data(), 14, 0, 0), ERR_TX_QUEUE_FULL);
    auto waiting = blockingSend();
    const auto begin = std::chrono::steady_clock::now();
    device->close();
    // close itself lasts until the stalled write has timed out; the sender is let go before that.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1000ms);
    const Ended ended = waiting.get();
    EXPECT_EQ(ended.first, ERR_CLIENT_DISCONNECTED);
    EXPECT_LT(ended.second - begin, 200ms);
    EXPECT_EQ(device->close(), ERR_CLIENT_DISCONNECTED) << "a second close must fail";
}

} // namespace
