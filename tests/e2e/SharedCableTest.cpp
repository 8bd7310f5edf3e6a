// Several clients on one cable, through the exports against the simulated cable: every client gets
// what its own filters pass and nothing twice, what one sends the others read, addresses are each
// client's own, and the cable goes idle only when its last client leaves.
#include "CableFixture.h"
#include "CanFrame.h"
#include "J1939Layout.h"
#include "J1939Numbers.h"

#include <algorithm>
#include <future>
#include <map>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using e2e::canView;
using e2e::j1939Message;
using e2e::nameBytes;
using e2e::singleFrameView;
using cablesim::CanFrame;
using namespace std::chrono_literals;
using namespace cablesim::j1939numbers;

constexpr std::uint32_t PGN_ENGINE_SPEED = 0xF004;
constexpr std::uint32_t PGN_DM1 = 0xFECA;
const Bytes IDLE_REQUEST{0x00, 0x00};


// A J1939 filter entry that passes one source address.
Bytes sourceFilter(std::uint8_t p_source) { return {0x04, 0, 0, 0, 0, p_source, 0}; }



// A frame the cable received from the library with the group number p_pgn (from p_source, if given).
bool isFrameOf(const cablesim::ReceivedFrame& p_frame, std::uint32_t p_pgn, std::optional<std::uint8_t> p_source = {}) {
    if (p_frame.type != cablesim::CABLE_FRAME) {
        return false;
    }
    const std::optional<CanFrame> frame = CanFrame::fromPayload(p_frame.payload);
    return frame && frame->pgn() == p_pgn && (!p_source || frame->source() == *p_source);
}

class SharedCableTest : public CableTest {
protected:
    void inject(const CanFrame& p_frame) { cable->sendFrame(cablesim::CABLE_FRAME, p_frame.toPayload()); }
    // Every message a client has until p_quiet passes without one, without time stamps.
    std::vector<Bytes> drain(short p_client, std::chrono::milliseconds p_quiet = 300ms) {
        std::vector<Bytes> got;
        while (const std::optional<Bytes> message = read(p_client, p_quiet)) {
            got.push_back(body(*message));
        }
        return got;
    }
    // p_count messages, each within the read helper's deadline.
    std::vector<Bytes> take(short p_client, std::size_t p_count) {
        std::vector<Bytes> got;
        while (got.size() < p_count) {
            const std::optional<Bytes> message = read(p_client, 5000ms);
            if (!message) {
                break;
            }
            got.push_back(body(*message));
        }
        return got;
    }
    std::size_t idleRequests() const {
        const auto frames = cable->frames();
        return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [](const auto& p_frame) {
            return p_frame.type == 31 && p_frame.payload == IDLE_REQUEST;
        }));
    }
};

// Two J1939 clients with filters of their own and a CAN client: each gets exactly what its filters
// pass, in order and once. One leaves in the middle of the traffic; the others lose nothing, and the
// cable is told to go idle only when the last has left.
TEST_F(SharedCableTest, EveryClientGetsWhatItsFiltersPassAndTheCableGoesIdleAfterTheLast) {
    start();
    const short all = connect(1, "J1939");
    const short fromEngine = connect(1, "J1939");
    const short can = connect(1, "CAN");
    ASSERT_EQ(all, 0);
    ASSERT_EQ(fromEngine, 1);
    ASSERT_EQ(can, 2);
    ASSERT_EQ(command(all, RP1210_Set_All_Filters_States_to_Pass), 0);
    ASSERT_EQ(command(fromEngine, RP1210_Set_Message_Filtering_For_J1939, sourceFilter(0x00)), 0);
    ASSERT_EQ(command(can, RP1210_Set_All_Filters_States_to_Pass), 0);

    std::vector<CanFrame> sent;
    for (std::uint8_t n = 0; n < 40; ++n) {
        sent.push_back(CanFrame::j1939(3, PGN_ENGINE_SPEED, n % 2 == 0 ? 0x00 : 0x17, GLOBAL, {n, 1, 2, 3, 4, 5, 6, 7}));
    }
    for (std::size_t i = 0; i < 20; ++i) {
        inject(sent[i]);
    }
    std::vector<Bytes> expectAll, expectEngine, expectCan;
    for (const CanFrame& frame : sent) {
        expectAll.push_back(singleFrameView(frame));
        if (frame.source() == 0x00) {
            expectEngine.push_back(singleFrameView(frame));
        }
        expectCan.push_back(canView(frame));
    }
    // The CAN client leaves once it has read the first half; the J1939 clients go on.
    EXPECT_EQ(take(can, 20), std::vector<Bytes>(expectCan.begin(), expectCan.begin() + 20));
    EXPECT_EQ(rp->clientDisconnect(can), 0);
    EXPECT_EQ(idleRequests(), 0u) << "the cable went idle under its other clients";
    for (std::size_t i = 20; i < sent.size(); ++i) {
        inject(sent[i]);
    }
    EXPECT_EQ(take(all, sent.size()), expectAll);
    EXPECT_EQ(take(fromEngine, expectEngine.size()), expectEngine);
    EXPECT_TRUE(drain(all).empty()) << "a message twice";
    EXPECT_TRUE(drain(fromEngine).empty()) << "a message twice, or one its filter refuses";

    EXPECT_EQ(rp->clientDisconnect(all), 0);
    EXPECT_EQ(idleRequests(), 0u);
    EXPECT_EQ(rp->clientDisconnect(fromEngine), 0);
    EXPECT_TRUE(cable->waitForFrames(
        [](const auto& p_frames) {
            return std::count_if(p_frames.begin(), p_frames.end(), [](const auto& p_frame) {
                       return p_frame.type == 31 && p_frame.payload == IDLE_REQUEST;
                   }) == 1;
        },
        2000ms))
        << "the last client's leaving did not tell the cable to go idle, once";
}

// A connect whose protocol needs another link mode while the cable is in use is refused and sends
// the cable nothing; a 17th client is refused too.
TEST_F(SharedCableTest, AnotherLinkModeIsRefusedWithoutAWordToTheCableAndTheSeventeenthClientToo) {
    start();
    std::vector<short> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(connect(1, i % 2 == 0 ? "J1939" : "CAN"));
        ASSERT_EQ(clients.back(), i);
    }
    const std::size_t framesBefore = cable->frames().size();
    EXPECT_EQ(connect(1, "J1708"), ERR_DEVICE_IN_USE);
    EXPECT_EQ(connect(1, "ATAHS"), ERR_DEVICE_IN_USE);
    EXPECT_EQ(connect(1, "J1939"), ERR_CLIENT_AREA_FULL);
    EXPECT_EQ(cable->frames().size(), framesBefore) << "a refused connect wrote to the cable";
    for (const short client : clients) {
        EXPECT_EQ(rp->clientDisconnect(client), 0);
    }
    EXPECT_EQ(connect(1, "J1708"), 0) << "the cable is free once its clients left";
}

// What one client sends, single frames and transports alike, the cable's other clients read once it
// has gone out; the sender reads it only with its echo on, as its echo.
TEST_F(SharedCableTest, WhatOneClientSendsTheOthersReadAndTheSenderOnlyAsItsEcho) {
    start();
    const short sender = connect(1, "J1939");
    const short listener = connect(1, "J1939");
    const short frames = connect(1, "CAN");
    for (const short client : {sender, listener, frames}) {
        ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    }
    const Bytes single = j1939Message(PGN_ENGINE_SPEED, 3, 0x27, GLOBAL, {1, 2, 3, 4, 5, 6, 7, 8});
    Bytes longData(20);
    for (std::size_t i = 0; i < longData.size(); ++i) {
        longData[i] = static_cast<std::uint8_t>(0x40 + i);
    }
    const Bytes bam = j1939Message(PGN_DM1, 6, 0x27, GLOBAL, longData);
    ASSERT_EQ(send(sender, single, 1), 0);
    ASSERT_EQ(send(sender, bam, 1), 0);

    EXPECT_EQ(take(listener, 2), (std::vector<Bytes>{single, bam}));
    // The CAN client sees the frames on the wire: the single frame, the BAM's announcement and its
    // three packets.
    const std::vector<Bytes> seen = take(frames, 5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], canView(CanFrame::j1939(3, PGN_ENGINE_SPEED, 0x27, GLOBAL, {1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(Bytes(seen[1].begin() + 1, seen[1].begin() + 5), (Bytes{0x18, 0xEC, 0xFF, 0x27})) << "TP.CM, with the message's priority";
    EXPECT_TRUE(drain(sender).empty()) << "the sender read its own message without echo";

    const Bytes echoOn{1};
    ASSERT_EQ(command(sender, RP1210_Echo_Transmitted_Messages, echoOn), 0);
    ASSERT_EQ(send(sender, single, 1), 0);
    const std::optional<Bytes> echo = read(sender);
    ASSERT_TRUE(echo.has_value());
    const auto echoed = rphost::splitRead(*echo, rphost::Echo::On);
    ASSERT_TRUE(echoed.has_value());
    EXPECT_TRUE(echoed->sentByThisClient) << "an echo is marked as one";
    EXPECT_EQ(take(listener, 1), std::vector<Bytes>{single});
}

// Two clients of one cable claim addresses of their own: each defends its own, a request for Address
// Claimed is answered for both, a transport between them completes without the wire, and a client
// that leaves gives up its own address only.
TEST_F(SharedCableTest, TwoClientsClaimAddressesOfTheirOwnAndATransportBetweenThemStaysLocal) {
    start();
    const short tool = connect(1, "J1939");
    const short logger = connect(1, "J1939");
    for (const short client : {tool, logger}) {
        ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    }
    constexpr std::uint8_t TOOL = 0xF9;
    constexpr std::uint8_t LOGGER = 0xFA;
    Bytes claimTool{TOOL};
    for (const std::uint8_t b : nameBytes(0x8000'0000'0A00'1234ULL)) {
        claimTool.push_back(b);
    }
    Bytes claimLogger{LOGGER};
    for (const std::uint8_t b : nameBytes(0x8000'0000'0A00'5678ULL)) {
        claimLogger.push_back(b);
    }
    ASSERT_EQ(command(tool, RP1210_Protect_J1939_Address, claimTool), 0);
    ASSERT_EQ(command(logger, RP1210_Protect_J1939_Address, claimLogger), 0);

    const std::size_t from = cable->frames().size();
    inject(CanFrame::j1939(6, PGN_REQUEST, 0x00, GLOBAL, {0x00, 0xEE, 0x00}));
    const auto claimed = [&](std::uint8_t p_address) {
        return cable->waitForFrame(
            [&](const cablesim::ReceivedFrame& p_frame) { return isFrameOf(p_frame, PGN_ADDRESS_CLAIMED, p_address); },
            2000ms, from);
    };
    EXPECT_TRUE(claimed(TOOL).has_value()) << "the request was not answered for the tool";
    EXPECT_TRUE(claimed(LOGGER).has_value()) << "the request was not answered for the logger";

    // A 20-byte message from the tool to the logger's address: the logger gets it whole, the wire
    // carries no RTS.
    static_cast<void>(drain(logger, 100ms));
    Bytes data(20, 0x5A);
    const Bytes toLogger = j1939Message(0xEF00, 6, TOOL, LOGGER, data);
    const std::size_t beforeSend = cable->frames().size();
    ASSERT_EQ(send(tool, toLogger, 1), 0);
    EXPECT_EQ(take(logger, 1), std::vector<Bytes>{toLogger});
    const auto frames = cable->frames();
    EXPECT_TRUE(std::none_of(frames.begin() + static_cast<std::ptrdiff_t>(beforeSend), frames.end(), [](const auto& p_frame) {
        return isFrameOf(p_frame, PGN_TP_CM);
    })) << "a transport to a client of the same cable went on the wire";

    // The tool leaves: the logger keeps its address and still answers for it.
    EXPECT_EQ(rp->clientDisconnect(tool), 0);
    const std::size_t afterLeave = cable->frames().size();
    inject(CanFrame::j1939(6, PGN_REQUEST, 0x00, GLOBAL, {0x00, 0xEE, 0x00}));
    EXPECT_TRUE(cable->waitForFrame(
                        [&](const cablesim::ReceivedFrame& p_frame) {
                            return isFrameOf(p_frame, PGN_ADDRESS_CLAIMED, LOGGER);
                        },
                        2000ms, afterLeave)
                    .has_value());
    EXPECT_FALSE(cable->waitForFrame(
                         [&](const cablesim::ReceivedFrame& p_frame) {
                             return isFrameOf(p_frame, PGN_ADDRESS_CLAIMED, TOOL);
                         },
                         300ms, afterLeave)
                     .has_value())
        << "the address of the client that left is still defended";
}

// Clients of one cable that ask for the version at the same time share one query to the cable. The
// cable here leaves it unanswered, so the first query is still waiting when the second comes.
TEST_F(SharedCableTest, VersionQueriesOfSeveralClientsGoToTheCableOnce) {
    start();
    const short first = connect(1, "J1939");
    const short second = connect(1, "CAN");
    cable->setVersionEnabled(false);
    const std::size_t before = cable->frames().size();
    const Bytes query{3, 0, 0, 0, 0};
    auto one = std::async(std::launch::async, [&] { return command(first, RP1210_Generic_Driver_Command, query); });
    ASSERT_TRUE(cable->waitForFrames(
        [&](const auto& p_frames) {
            return std::any_of(p_frames.begin() + static_cast<std::ptrdiff_t>(std::min(before, p_frames.size())),
                               p_frames.end(), [](const auto& p_frame) {
                                   return p_frame.type == 31 && p_frame.payload == Bytes{0x03};
                               });
        },
        2000ms));
    const short joined = command(second, RP1210_Generic_Driver_Command, query);
    EXPECT_EQ(one.get(), ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_EQ(joined, ERR_HARDWARE_NOT_RESPONDING);
    const auto frames = cable->frames();
    EXPECT_EQ(std::count_if(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end(),
                            [](const auto& p_frame) { return p_frame.type == 31 && p_frame.payload == Bytes{0x03}; }),
              1);
    // Answered again, each client's query has its answer.
    cable->setVersionEnabled(true);
    EXPECT_EQ(command(first, RP1210_Generic_Driver_Command, query), 0);
    EXPECT_EQ(command(second, RP1210_Generic_Driver_Command, query), 0);
}

// An unplugged cable ends every client's blocking send as it ends one client's: with 142.
TEST_F(SharedCableTest, AnUnpluggedCableEndsTheBlockingSendsOfEveryClient) {
    start(false, false, privateLinkPath());
    const short first = connect(1, "J1939");
    const short second = connect(1, "CAN");
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    cable->unplug();
    const Bytes j1939 = j1939Message(PGN_ENGINE_SPEED, 3, 0x27, GLOBAL, {1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes canFrame{1, 0x0C, 0xF0, 0x04, 0x27, 1, 2, 3, 4, 5, 6, 7, 8};
    auto one = std::async(std::launch::async, [&] { return send(first, j1939, 1); });
    auto two = std::async(std::launch::async, [&] { return send(second, canFrame, 1); });
    ASSERT_EQ(one.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(two.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(one.get(), ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_EQ(two.get(), ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_EQ(rp->clientDisconnect(first), 0);
    EXPECT_EQ(rp->clientDisconnect(second), 0);
}

} // namespace
