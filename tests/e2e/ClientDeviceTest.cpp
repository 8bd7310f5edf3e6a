// Clients through the exports against the simulated cable: connect, traffic, commands, keep-alive,
// disconnect and unload.
#include "CableFixture.h"
#include "CanFrame.h"
#include "Resources.h"

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using namespace std::chrono_literals;

TEST_F(CableTest, ConnectSendsTheModeOfTheProtocolSection) {
    start();
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"J1939", 2}, {"J1708", 5}, {"ALDL", 6}, {"ATAHS", 5}, {"TESTATAHS", 7}};
    for (const auto& [name, mode] : cases) {
        cable->clearFrames();
        const short client = connect(1, name);
        ASSERT_EQ(client, 0) << name;
        const auto frames = cable->frames();
        ASSERT_FALSE(frames.empty()) << name;
        EXPECT_EQ(frames.front().wire, (Bytes{0xFE, 0x02, 0x00, 0x00, mode})) << name;
        EXPECT_EQ(cable->linkMode(), mode);
        ASSERT_EQ(rp->clientDisconnect(client), 0);
        // The idle request goes out before the threads stop.
        EXPECT_TRUE(cableGot(31, {0x00, 0x00}, 1000ms)) << name;
    }
}

TEST_F(CableTest, ConnectHandsOutSlotsAndRefusesWhatItCannotServe) {
    start(true);
    EXPECT_EQ(connect(1, "J1939"), 0);
    EXPECT_EQ(connect(2, "J1708"), 1);
    EXPECT_EQ(connect(1, "CAN"), 2);                  // the J1939 client's cable, in the same link mode
    EXPECT_EQ(connect(1, "ALDL"), ERR_DEVICE_IN_USE); // another link mode while the cable is in use
    EXPECT_EQ(connect(3, "J1939"), ERR_INVALID_DEVICE); // listed, but DeviceID 3 is no cable
    EXPECT_EQ(rp->clientDisconnect(0), 0);
    EXPECT_EQ(rp->clientDisconnect(0), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(connect(1, "ALDL"), ERR_DEVICE_IN_USE); // the CAN client still holds the cable
    EXPECT_EQ(rp->clientDisconnect(2), 0);
    EXPECT_EQ(connect(1, "ALDL"), 0); // the lowest free id again
    for (const char* name : {"P2", "P4", "P11"}) {
        cable2->clearFrames();
        EXPECT_EQ(rp->clientDisconnect(1), 0);
        EXPECT_EQ(connect(2, name), ERR_INVALID_PROTOCOL) << name;
        EXPECT_EQ(connect(2, "J1708"), 1);
    }
}

TEST_F(CableTest, MissingPortAnswers194) {
    start(false);
    EXPECT_EQ(connect(2, "J1939"), ERR_COM_PORT_NOT_OPENED);
    EXPECT_EQ(connect(1, "J1939"), 0);
}

TEST_F(CableTest, SilentCableFailsAfterThreeRequestsLeavingNothingBehind) {
    start();
    cable->setAckEnabled(false);
    const testsupport::ThreadIds threads = testsupport::threadIds();
    const std::size_t descriptors = testsupport::openHandleCount();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(1, "J1939"), ERR_HARDWARE_NOT_RESPONDING);
    const auto took = std::chrono::steady_clock::now() - begin;
    // Three requests of a second each; the upper bound only tells "gave up" from "went on asking",
    // with room for a busy machine.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 8000ms);
    EXPECT_TRUE(cable->waitForFrames(
        [](const auto& f) {
            std::size_t requests = 0;
            for (const auto& frame : f) {
                requests += frame.payload == Bytes{0x00, 0x02};
            }
            return requests >= 3 && f.back().payload == Bytes{0x00, 0x00};
        },
        1000ms));
    EXPECT_EQ(testsupport::describe(testsupport::threadsLeftBeyond(threads)), "");
    EXPECT_EQ(testsupport::openHandleCount(), descriptors);
    // The port is free again.
    cable->setAckEnabled(true);
    EXPECT_EQ(connect(1, "J1939"), 0);
}

// The debug log tells support what the cable did: each handshake attempt it left unanswered, then the
// connect's answer.
TEST_F(CableTest, TheDebugLogRecordsTheHandshakeAttemptsASilentCableLeftUnanswered) {
    start();
    rp.reset();
    const std::string log = config.path() + "/debug.log";
    // The library's own port: a shared cable's events are in the cable server's log.
    std::string ini = e2e::exclusiveIni(e2e::cableIni(cable->portPath(), e2e::MISSING_PORT));
    ini.replace(ini.find("Devices="), 0, "DebugLevel=1\nDebugFile=" + log + "\n");
    config.writeIni(ini);
    rp = std::make_unique<e2e::Library>();
    cable->setAckEnabled(false);
    EXPECT_EQ(connect(1, "J1939"), ERR_HARDWARE_NOT_RESPONDING);
    cable->setAckEnabled(true);
    EXPECT_EQ(connect(1, "J1939"), 0);
    rp.reset(); // the unload stops the log

    std::ifstream in(log, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* line :
         {"\tdevice 1\tthe cable did not acknowledge mode 2 (attempt 1 of 3)",
          "\tdevice 1\tthe cable did not acknowledge mode 2 (attempt 2 of 3)",
          "\tdevice 1\tthe cable did not acknowledge mode 2 (attempt 3 of 3)",
          "\t-\tRP1210_ClientConnect(device 1, \"J1939\", tx 0, rx 0, packetizing 0) = 142",
          "\tclient 0\tRP1210_ClientConnect(device 1, \"J1939\", tx 0, rx 0, packetizing 0) = 0"}) {
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    }
    EXPECT_EQ(written.find("attempt 4"), std::string::npos);
}

// A cable that never acknowledges but keeps the line alive with idle bytes (below 0x80, no frame)
// every 100 ms: those bytes are the cable speaking, so no keep-alive joins the handshake's three
// requests.
TEST_F(CableTest, ACableSendingOnlyIdleBytesHearsExactlyTheHandshakesThreeRequests) {
    start();
    cable->setAckEnabled(false);
    std::atomic<bool> done{false};
    std::thread idle([&] {
        while (!done.load()) {
            cable->sendRaw({0x01});
            std::this_thread::sleep_for(100ms); // the cable's idle rhythm, not a wait for the library
        }
    });
    EXPECT_EQ(connect(1, "J1939"), ERR_HARDWARE_NOT_RESPONDING);
    done = true;
    idle.join();
    ASSERT_TRUE(cable->waitForFrames(
        [](const auto& p_frames) { return !p_frames.empty() && p_frames.back().payload == Bytes{0x00, 0x00}; },
        1000ms));
    const auto frames = cable->frames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const auto& p_frame) {
                  return p_frame.type == 31 && p_frame.payload == Bytes{0x00, 0x02};
              }),
              3);
}

TEST_F(CableTest, SendEncodingsOnTheWire) {
    start(true);
    const short j1939 = connect(1, "J1939");
    const short aldl = connect(2, "ALDL");
    ASSERT_EQ(j1939, 0);
    ASSERT_EQ(aldl, 1);
    // PGN 65314 (PDU2) priority 6 from 249: identifier 0x18FF22F9.
    ASSERT_EQ(send(j1939, {0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 10, 1, 0}, 1), 0);
    const auto sent = cablesim::CanFrame::fromPayload(
        cable->waitForFrame([](const auto& p_f) { return p_f.type == 0; }, 1000ms)->payload);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->id, 0x18FF22F9u);
    EXPECT_EQ(sent->data, (Bytes{10, 1, 0}));
    // Plain framer: the bytes as they are, frame type 2.
    ASSERT_EQ(send(aldl, {0x81, 0x02}, 1), 0);
    EXPECT_TRUE(cable2->waitForFrame(
        [](const auto& f) {
            return f.wire == Bytes{0xC4, 0x02, 0x02, 0x01, 0x02};
        },
        1000ms));
    ASSERT_EQ(rp->clientDisconnect(aldl), 0);
    const short can = connect(2, "CAN");
    ASSERT_EQ(can, 1);
    ASSERT_EQ(send(can, {1, 0x0C, 0xF0, 0x04, 0x00, 0xAA, 0xBB}, 1), 0);
    const auto canFrame = cablesim::CanFrame::fromPayload(
        cable2->waitForFrame([](const auto& p_f) { return p_f.type == 0; }, 1000ms)->payload);
    ASSERT_TRUE(canFrame.has_value());
    EXPECT_EQ(canFrame->id, 0x0CF00400u);
    EXPECT_EQ(canFrame->data, (Bytes{0xAA, 0xBB}));
    // Identifier type 0 cannot be framed: the blocking sender hears 141, nothing is written.
    cable2->clearFrames();
    EXPECT_EQ(send(can, {0, 0x00, 0x00, 0x01, 0x23, 0xAA}, 1), ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(send(can, {1, 0x00, 0x00, 0x01, 0x23, 0xAA}, 1), 0);
    ASSERT_TRUE(cable2->waitForFrameCount(1, 1000ms));
    EXPECT_EQ(cablesim::CanFrame::fromPayload(cable2->frames().front().payload)->id, 0x123u);
}

TEST_F(CableTest, ReceivedFramesAreStampedAndPassOnlyAfterAFilterCommand) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    const auto frame = cablesim::CanFrame::j1939(3, 0xF004, 0x00, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
    cable->sendFrame(0, frame.toPayload());
    ASSERT_TRUE(cable->waitUntilSent(1000ms));
    EXPECT_FALSE(read(client, 100ms).has_value()); // everything is discarded until command 3
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    cable->sendFrame(0, frame.toPayload());
    const auto first = read(client);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(CableTest::body(*first), (Bytes{0x04, 0xF0, 0, 3, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}));
    // A PDU1 frame: PS is the destination.
    std::this_thread::sleep_for(20ms); // let the clock move between the two stamps
    cable->sendFrame(0, cablesim::CanFrame::j1939(6, 0xEA00, 0x21, 0x17, {0xAB}).toPayload());
    const auto second = read(client);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(CableTest::body(*second),
              (Bytes{0x00, 0xEA, 0, 6, 0x21, 0x17, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_GE(stamp(*second) - stamp(*first), 20u);
    // Command 17 discards again.
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Discard), 0);
    cable->sendFrame(0, frame.toPayload());
    ASSERT_TRUE(cable->waitUntilSent(1000ms));
    EXPECT_FALSE(read(client, 100ms).has_value());
}

TEST_F(CableTest, J1939AndCanFiltersChooseTheFrames) {
    start(true);
    const short j1939 = connect(1, "J1939");
    const short can = connect(2, "CAN");
    // J1939 entry: flags (bit 0 PGN), PGN (3 bytes), priority, source, destination.
    ASSERT_EQ(command(j1939, RP1210_Set_Message_Filtering_For_J1939, {1, 0x04, 0xF0, 0x00, 0, 0, 0}), 0);
    EXPECT_EQ(command(j1939, RP1210_Set_Message_Filtering_For_J1939, {1, 0x04, 0xF0}), ERR_INVALID_COMMAND);
    EXPECT_EQ(command(can, RP1210_Set_Message_Filtering_For_J1939, {1, 0x04, 0xF0, 0x00, 0, 0, 0}),
              ERR_INVALID_COMMAND);
    // CAN entry: type 1, mask, header: exactly 0x0CF00400.
    ASSERT_EQ(command(can, RP1210_Set_Message_Filtering_For_CAN,
                      {1, 0x1F, 0xFF, 0xFF, 0xFF, 0x0C, 0xF0, 0x04, 0x00}),
              0);
    EXPECT_EQ(command(j1939, RP1210_Set_Message_Filtering_For_CAN, Bytes(9, 0)), ERR_INVALID_COMMAND);
    for (auto* c : {cable.get(), cable2.get()}) {
        c->sendFrame(0, cablesim::CanFrame::j1939(3, 0xFEF1, 0x00, 0xFF, {9}).toPayload());
        c->sendFrame(0, cablesim::CanFrame::j1939(3, 0xF004, 0x00, 0xFF, {7}).toPayload());
    }
    const auto a = read(j1939);
    const auto b = read(can);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(CableTest::body(*a)[1], 0xF0);
    EXPECT_EQ(CableTest::body(*b), (Bytes{1, 0x0C, 0xF0, 0x04, 0x00, 7}));
    EXPECT_FALSE(read(j1939, 100ms).has_value());
    EXPECT_FALSE(read(can, 10ms).has_value());
}

TEST_F(CableTest, EchoOnlyForFramesReallyWritten) {
    start();
    const short client = connect(1, "J1939");
    EXPECT_EQ(command(client, RP1210_Echo_Transmitted_Messages, {5}), ERR_INVALID_COMMAND);
    EXPECT_EQ(command(client, RP1210_Echo_Transmitted_Messages, {}), ERR_INVALID_COMMAND);
    EXPECT_EQ(rp->sendCommand(RP1210_Echo_Transmitted_Messages, client, nullptr, 1), ERR_INVALID_COMMAND);
    ASSERT_EQ(command(client, RP1210_Echo_Transmitted_Messages, {'1'}), 0);
    const Bytes message{0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 10, 1};
    EXPECT_EQ(send(client, {0x22, 0xFF}, 1), ERR_MESSAGE_TOO_LONG); // cannot be encoded: no echo
    ASSERT_EQ(send(client, message, 1), 0);
    const auto echo = read(client);
    ASSERT_TRUE(echo.has_value());
    Bytes expected{1};
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(CableTest::body(*echo), expected);
    EXPECT_FALSE(read(client, 50ms).has_value());
    ASSERT_EQ(command(client, RP1210_Echo_Transmitted_Messages, {0}), 0);
    ASSERT_EQ(send(client, message, 1), 0);
    EXPECT_FALSE(read(client, 50ms).has_value());
}

TEST_F(CableTest, VersionQueryAndCommandDataRules) {
    start();
    cable->setVersion({7, 1, 2, 3, 4});
    const short client = connect(1, "J1708");
    Bytes query{3, 0, 0, 0, 0};
    ASSERT_EQ(
        rp->sendCommand(RP1210_Generic_Driver_Command, client, reinterpret_cast<char*>(query.data()), 5), 0);
    EXPECT_EQ(query, (Bytes{7, 1, 2, 3, 4}));
    EXPECT_EQ(command(client, RP1210_Generic_Driver_Command, {3, 0, 0, 0}), ERR_INVALID_COMMAND);
    EXPECT_EQ(command(client, RP1210_Generic_Driver_Command, {2, 0, 0, 0, 0}), ERR_INVALID_COMMAND);
    EXPECT_EQ(rp->sendCommand(RP1210_Generic_Driver_Command, client, nullptr, 5), ERR_INVALID_COMMAND);
    EXPECT_EQ(command(client, RP1210_Set_J1708_Mode, {}), ERR_INVALID_COMMAND);
    EXPECT_EQ(rp->sendCommand(RP1210_Set_J1708_Mode, client, nullptr, 1), ERR_INVALID_COMMAND);
    EXPECT_EQ(command(client, RP1210_Set_J1708_Mode, {2}), ERR_INVALID_COMMAND);
    EXPECT_EQ(command(client, RP1210_Set_J1708_Mode, {'1'}), 0);
    EXPECT_EQ(command(client, RP1210_Set_J1708_Mode, {0}), 0);
    for (const int number : {1, 2, 6, 8, 13, 23, 40, 49, -1}) {
        EXPECT_EQ(command(client, static_cast<short>(number), {0}), ERR_COMMAND_NOT_SUPPORTED) << number;
    }
    cable->setVersionEnabled(false);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(command(client, RP1210_Generic_Driver_Command, {3, 0, 0, 0, 0}), ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1900ms);
    // A J1939 client has no checksum mode.
    ASSERT_EQ(rp->clientDisconnect(client), 0);
    EXPECT_EQ(command(connect(1, "J1939"), RP1210_Set_J1708_Mode, {1}), ERR_INVALID_COMMAND);
}

TEST_F(CableTest, KeepAliveAfterASecondOfSilenceResetByAnyByte) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    const auto isKeepAlive = [](const cablesim::ReceivedFrame& p_f) {
        return p_f.payload == Bytes{0x00, 0x02};
    };
    std::size_t from = cable->frameCount();
    const auto quiet = std::chrono::steady_clock::now();
    const auto first = cable->waitForFrame(isKeepAlive, 3000ms, from);
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(first->time - quiet, 800ms);
    EXPECT_LE(first->time - quiet, 2000ms);
    // A byte 600 ms into the next quiet second starts the count again.
    from = cable->frameCount();
    std::this_thread::sleep_for(600ms); // pacing the line, not waiting for a result
    const auto byteAt = std::chrono::steady_clock::now();
    cable->sendRaw({0x05});
    const auto second = cable->waitForFrame(isKeepAlive, 3000ms, from);
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(second->time - byteAt, 800ms);
}

TEST_F(CableTest, DisconnectEndsWaitingCallsFromOtherThreads) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    auto reader = std::async(std::launch::async, [&] {
        char buffer[64];
        return rp->readMessage(client, buffer, sizeof buffer, 1);
    });
    ASSERT_EQ(reader.wait_for(100ms), std::future_status::timeout); // it blocks
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(rp->clientDisconnect(client), 0);
    EXPECT_EQ(reader.get(), -ERR_CLIENT_DISCONNECTED);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 200ms);
    EXPECT_EQ(send(client, {1, 2, 3, 4, 5, 6}), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(rp->clientDisconnect(client), ERR_INVALID_CLIENT_ID);
    char buffer[8];
    EXPECT_EQ(rp->readMessage(client, buffer, 8, 0), -ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(command(client, 3), ERR_INVALID_CLIENT_ID);
}

TEST_F(CableTest, UnpluggedCableKeepsTheClientAnswering) {
    start(false, false, privateLinkPath());
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    ASSERT_EQ(command(client, 3), 0);
    cable->unplug();
    EXPECT_FALSE(read(client, 100ms).has_value());
    EXPECT_EQ(send(client, {0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 1}), 0);
    EXPECT_EQ(send(client, {0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 1}, 1), ERR_HARDWARE_NOT_RESPONDING);
    // Calls keep answering on the hung-up line; the keep-alive goes on failing quietly.
    EXPECT_EQ(command(client, 3), 0);
    EXPECT_FALSE(read(client, 1500ms).has_value());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(rp->clientDisconnect(client), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}

TEST_F(CableTest, UnloadClosesForgottenClients) {
    start(true);
    const testsupport::ThreadIds threads = testsupport::threadIds();
    ASSERT_EQ(connect(1, "J1939"), 0);
    ASSERT_EQ(connect(2, "J1708"), 1);
    rp.reset(); // dlclose without a disconnect
    EXPECT_TRUE(cableGot(31, {0x00, 0x00}, 1000ms));
    EXPECT_TRUE(cableGot(31, {0x00, 0x00}, 1000ms, 0, cable2.get()));
    EXPECT_EQ(testsupport::describe(testsupport::threadsLeftBeyond(threads)), "");
    // Loaded again, the library reads its configuration again and serves the same cable.
    rp = std::make_unique<e2e::Library>();
    EXPECT_EQ(connect(1, "J1939"), 0);
}

TEST_F(CableTest, ClientsOnTwoCablesFromSeveralThreads) {
    start(true);
    const short a = connect(1, "J1939");
    const short b = connect(2, "CAN");
    ASSERT_EQ(command(a, 3), 0);
    ASSERT_EQ(command(b, 3), 0);
    constexpr int COUNT = 300;
    std::atomic<int> failures{0};
    const auto sender = [&](short p_client, Bytes p_message) {
        for (int i = 0; i < COUNT; ++i) {
            p_message.back() = static_cast<std::uint8_t>(i);
            if (send(p_client, p_message, static_cast<short>(i % 2)) != 0) {
                ++failures;
            }
        }
    };
    // p_at: where the first data byte is in what the client reads.
    const auto receiver = [&](short p_client, e2e::Cable& p_cable, std::uint32_t p_id,
                              short p_at) {
        for (int i = 0; i < COUNT; ++i) {
            p_cable.sendFrame(0, cablesim::CanFrame{p_id, {static_cast<std::uint8_t>(i)}}.toPayload());
            char buffer[64];
            const short n = rp->readMessage(p_client, buffer, sizeof buffer, 1);
            if (n <= p_at || static_cast<std::uint8_t>(buffer[p_at]) != static_cast<std::uint8_t>(i)) {
                ++failures;
            }
        }
    };
    std::thread t1(sender, a, Bytes{0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 0});
    std::thread t2(sender, b, Bytes{1, 0x18, 0xFF, 0x22, 0xF9, 0});
    std::thread t3(receiver, a, std::ref(*cable), 0x18FEF100u, short{10});
    std::thread t4(receiver, b, std::ref(*cable2), 0x0CF00400u, short{9});
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    EXPECT_EQ(failures.load(), 0);
    const auto dataFrames = [](const auto& p_f) {
        std::size_t n = 0;
        for (const auto& frame : p_f) {
            n += frame.type == 0;
        }
        return n >= COUNT;
    };
    EXPECT_TRUE(cable->waitForFrames(dataFrames, 2000ms));
    EXPECT_TRUE(cable2->waitForFrames(dataFrames, 2000ms));
    EXPECT_EQ(rp->clientDisconnect(a), 0);
    EXPECT_EQ(rp->clientDisconnect(b), 0);
}

} // namespace
