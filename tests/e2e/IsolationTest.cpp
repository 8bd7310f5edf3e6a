// What one client or one cable does must not reach another, and bad input from a host must not
// reach memory that is not the call's: through the exports against two simulated cables.
#include "CableFixture.h"
#include "LinkCodec.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Bytes J1939_MESSAGE{0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};

class IsolationTest : public CableTest {
protected:
    // How long p_call takes.
    template <class Call> static Clock::duration timed(Call p_call) {
        const Clock::time_point begin = Clock::now();
        p_call();
        return Clock::now() - begin;
    }

    // Stops cable 1 reading and sends until the line is full: from then on every write on it stalls
    // for its whole timeout.
    void stallCable1(short p_client) {
        cable->setReading(false);
        for (int i = 0; i < 100000; ++i) {
            if (send(p_client, J1939_MESSAGE, 1) == ERR_HARDWARE_NOT_RESPONDING) {
                return;
            }
        }
        FAIL() << "the line never filled";
    }
};

TEST_F(IsolationTest, ASilentCableConnectingHoldsUpNoCallOnTheOtherCable) {
    start(true);
    const short one = connect(1, "J1939");
    ASSERT_EQ(one, 0);
    ASSERT_EQ(command(one, 3), 0);
    cable2->setAckEnabled(false);
    auto connecting = std::async(std::launch::async, [this] { return connect(2, "J1939"); });
    // The other connect waits its three seconds for the silent cable meanwhile.
    ASSERT_EQ(connecting.wait_for(300ms), std::future_status::timeout);
    EXPECT_LT(timed([&] { EXPECT_EQ(send(one, J1939_MESSAGE, 1), 0); }), 250ms);
    cable->sendFrame(0, Bytes{0xC7, 0xFA, 0xF1, 0x00, 1, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_LT(timed([&] { EXPECT_TRUE(read(one).has_value()); }), 250ms);
    EXPECT_LT(timed([&] { EXPECT_EQ(rp->clientDisconnect(one), 0); }), 250ms);
    EXPECT_EQ(connect(1, "J1708"), 0) << "cable 1 free again while cable 2 still connects";
    EXPECT_EQ(connecting.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(connecting.get(), ERR_HARDWARE_NOT_RESPONDING);
}

TEST_F(IsolationTest, AStuckLineHoldsUpNeitherBlockingSendsNorADisconnectOnTheOtherCable) {
    start(true);
    const short stuck = connect(1, "J1939");
    const short healthy = connect(2, "J1939");
    ASSERT_EQ(stuck, 0);
    ASSERT_EQ(healthy, 1);
    stallCable1(stuck);
    // A blocking send in flight on the stuck line, and two on the healthy one at the same time.
    auto waiting = std::async(std::launch::async, [&] { return send(stuck, J1939_MESSAGE, 1); });
    auto second = std::async(std::launch::async, [&] { return send(healthy, J1939_MESSAGE, 1); });
    EXPECT_LT(timed([&] { EXPECT_EQ(send(healthy, J1939_MESSAGE, 1), 0); }), 250ms);
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(waiting.get(), ERR_HARDWARE_NOT_RESPONDING);
    auto waitingAgain = std::async(std::launch::async, [&] { return send(stuck, J1939_MESSAGE, 1); });
    EXPECT_LT(timed([&] { EXPECT_EQ(rp->clientDisconnect(healthy), 0); }), 250ms);
    EXPECT_EQ(waitingAgain.get(), ERR_HARDWARE_NOT_RESPONDING);
    cable->setReading(true);
}

TEST_F(IsolationTest, AReconnectRightAfterADisconnectFindsThePortFreeWhileOldCallsGoOn) {
    start();
    std::atomic<bool> stop{false};
    std::atomic<int> undocumented{0};
    // Another host thread keeps calling with client id 0, whichever client holds it at the time.
    std::thread caller([&] {
        char buffer[64];
        while (!stop.load()) {
            const short read = rp->readMessage(0, buffer, sizeof buffer, 0);
            const short sent = send(0, J1939_MESSAGE, 0);
            if ((read != 0 && read != -ERR_INVALID_CLIENT_ID && read != -ERR_CLIENT_DISCONNECTED && read < 4) ||
                (sent != 0 && sent != ERR_INVALID_CLIENT_ID && sent != ERR_CLIENT_DISCONNECTED &&
                 sent != ERR_TX_QUEUE_FULL)) {
                ++undocumented;
            }
        }
    });
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        const short client = connect(1, "J1939");
        refused += client == 0 ? 0 : 1;
        if (client == 0) {
            ASSERT_EQ(rp->clientDisconnect(client), 0);
        }
    }
    stop = true;
    caller.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(undocumented.load(), 0);
}

TEST_F(IsolationTest, ASizeFromTheHostIsTakenAsTheSignedValueItIs) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    // Command 14 with a negative or short size: nothing is written into the caller's buffer, whose
    // real size is exactly what the size says (ASan reports a write past it).
    for (const short size : {short{-1}, short{-32768}, short{1}, short{4}}) {
        const std::size_t real = size > 0 ? static_cast<std::size_t>(size) : 1;
        const auto buffer = std::make_unique<char[]>(real);
        buffer[0] = 3;
        EXPECT_EQ(rp->sendCommand(RP1210_Generic_Driver_Command, client, buffer.get(), size), ERR_INVALID_COMMAND)
            << size;
        EXPECT_EQ(buffer[0], 3) << size;
    }
    // Commands that read a first data byte refuse a size that names none.
    char on = 1;
    EXPECT_EQ(rp->sendCommand(RP1210_Echo_Transmitted_Messages, client, &on, -1), ERR_INVALID_COMMAND);
    // A message with a negative size, or a size and no bytes, is no message.
    char byte = 0;
    EXPECT_EQ(rp->sendMessage(client, &byte, -1, 0, 0), ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(rp->sendMessage(client, nullptr, 14, 0, 1), ERR_MESSAGE_TOO_LONG);
}

TEST_F(IsolationTest, AReadThatCannotTakeTheMessageLeavesItQueued) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(command(client, 3), 0);
    cable->sendFrame(0, Bytes{0xC7, 0xFA, 0xF1, 0x00, 1, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(cable->waitUntilSent(1000ms));
    char small[8];
    const auto deadline = Clock::now() + 2s;
    short first = 0;
    while (first == 0 && Clock::now() < deadline) {
        first = rp->readMessage(client, nullptr, 64, 0);
        if (first == 0) {
            std::this_thread::sleep_for(1ms); // the frame is on its way through the reader
        }
    }
    EXPECT_EQ(first, -ERR_MESSAGE_TOO_LONG) << "null buffer";
    EXPECT_EQ(rp->readMessage(client, small, -1, 0), -ERR_MESSAGE_TOO_LONG) << "negative size";
    EXPECT_EQ(rp->readMessage(client, small, sizeof small, 0), -ERR_MESSAGE_TOO_LONG) << "too small";
    const auto got = read(client);
    ASSERT_TRUE(got.has_value()) << "the message is still there";
    EXPECT_EQ(got->size(), 4u + 14u);
}

TEST_F(IsolationTest, ATypedCableFrameLongerThanItsLayoutGivesAMessageOfTheLayout) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(command(client, 3), 0);
    Bytes payload{0xC7, 0xFA, 0xF1, 0x00, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    payload.resize(255, 0x55);
    cable->sendRaw(cablesim::encodeTypedFrame(0, payload));
    char buffer[256];
    const auto deadline = Clock::now() + 2s;
    short n = 0;
    while (n == 0 && Clock::now() < deadline) {
        n = rp->readMessage(client, buffer, sizeof buffer, 0);
        if (n == 0) {
            std::this_thread::sleep_for(1ms); // the frame is on its way through the reader
        }
    }
    ASSERT_EQ(n, 4 + 14);
    EXPECT_EQ(rphost::bodyOf(Bytes(buffer, buffer + n)), (Bytes{0xF1, 0xFE, 0, 6, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}));
}

} // namespace
