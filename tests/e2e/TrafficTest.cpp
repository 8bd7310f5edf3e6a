// Recorded truck traffic and the J1708 exchanges through the real device, against the simulated cable.
#include "CableFixture.h"
#include "CanFrame.h"
#include "J1939Layout.h"
#include "LinkCodec.h"
#include "TrafficLog.h"

#include <functional>
#include <future>
#include <numeric>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using e2e::canView;
using namespace std::chrono_literals;

// What a J1939 client reads for a frame, after the timestamp.
Bytes j1939View(const cablesim::CanFrame& p_frame) {
    const bool pdu2 = p_frame.pduFormat() >= 240;
    Bytes view{pdu2 ? p_frame.pduSpecific() : std::uint8_t{0},
               p_frame.pduFormat(),
               static_cast<std::uint8_t>((p_frame.id >> 24) & 3U),
               p_frame.priority(),
               p_frame.source(),
               pdu2 ? std::uint8_t{0xFF} : p_frame.pduSpecific()};
    view.insert(view.end(), p_frame.data.begin(), p_frame.data.end());
    view.resize(6 + 8, 0xFF); // the cable pads the data to eight bytes
    return view;
}


std::uint8_t checksumOf(const Bytes& p_bytes) {
    return static_cast<std::uint8_t>(-std::accumulate(p_bytes.begin(), p_bytes.end(), 0U));
}

// A receive queue that holds every message a test sends (the recordings included), so that a reader
// held up by a busy machine never costs a message: a loss then is the library's.
constexpr std::int32_t RECEIVE_QUEUE = 1000000;

class TrafficTest : public CableTest {
protected:
    // Reads p_count messages (blocking reads of at most a second each; a disconnect or a deadline ends
    // them) and returns them without their timestamps; checks that the timestamps never go back.
    std::vector<Bytes> readAll(short p_client, std::size_t p_count, std::chrono::seconds p_deadline) {
        std::vector<Bytes> got;
        got.reserve(p_count);
        const auto deadline = std::chrono::steady_clock::now() + p_deadline;
        std::uint32_t last = 0;
        EXPECT_EQ(command(p_client, RP1210_Set_BlockTimeout, {4, 250}), 0);
        char buffer[2048];
        while (got.size() < p_count && std::chrono::steady_clock::now() < deadline) {
            const short n = rp->readMessage(p_client, buffer, sizeof buffer, 1);
            if (n <= 0) {
                continue;
            }
            const Bytes message(buffer, buffer + n);
            EXPECT_GE(stamp(message), last);
            last = stamp(message);
            got.push_back(body(message));
        }
        command(p_client, RP1210_Set_BlockTimeout, {0, 0});
        return got;
    }
};

TEST_F(TrafficTest, RecordedJ1939ReachesJ1939AndCanClientsWholeAndInOrder) {
    start(true);
    const auto frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    ASSERT_EQ(frames.size(), 13629u);
    const short j1939 = connect(1, "J1939", 0, RECEIVE_QUEUE, 1); // packetizing: every frame, TP ones too
    const short can = connect(2, "CAN", 0, RECEIVE_QUEUE);
    ASSERT_EQ(command(j1939, 3), 0);
    ASSERT_EQ(command(can, 3), 0);
    // Unpaced: as fast as the line takes it; the large receive queues hold everything.
    ASSERT_EQ(cable->replayJ1939(cablesim::TrafficLog::j1939Path()), frames.size());
    ASSERT_EQ(cable2->replayJ1939(cablesim::TrafficLog::j1939Path()), frames.size());
    const std::vector<Bytes> gotJ1939 = readAll(j1939, frames.size(), 60s);
    const std::vector<Bytes> gotCan = readAll(can, frames.size(), 60s);
    ASSERT_EQ(gotJ1939.size(), frames.size());
    ASSERT_EQ(gotCan.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(gotJ1939[i], j1939View(frames[i])) << "frame " << i;
        ASSERT_EQ(gotCan[i], canView(frames[i])) << "frame " << i;
    }
}

TEST_F(TrafficTest, RecordedJ1939AtTheLineRateReachesAClientReadingAsItGoes) {
    start(false, true);
    const auto frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    // A queue that holds the whole recording: a reader that falls behind on a busy machine loses
    // nothing, so only the library can (how a full queue discards is tests/adapter/MessageQueueTest's).
    const short client = connect(1, "J1939", 0, RECEIVE_QUEUE, 1); // packetizing
    ASSERT_EQ(command(client, 3), 0);
    auto got = std::async(std::launch::async, [&] { return readAll(client, frames.size(), 60s); });
    ASSERT_EQ(cable->replayJ1939(cablesim::TrafficLog::j1939Path()), frames.size());
    const std::vector<Bytes> received = got.get();
    ASSERT_EQ(received.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(received[i], j1939View(frames[i])) << "frame " << i;
    }
}

TEST_F(TrafficTest, RecordedJ1708ReachesAJ1708ClientWithAndWithoutChecksum) {
    start();
    const auto messages = cablesim::TrafficLog::readJ1708(cablesim::TrafficLog::j1708Path());
    ASSERT_EQ(messages.size(), 8349u);
    const short client = connect(1, "J1708", 0, RECEIVE_QUEUE);
    ASSERT_EQ(command(client, 3), 0);
    for (const bool checksumOn : {true, false}) {
        ASSERT_EQ(command(client, RP1210_Set_J1708_Mode, {checksumOn ? std::uint8_t{1} : std::uint8_t{'0'}}),
                  0);
        ASSERT_EQ(cable->replayJ1708(cablesim::TrafficLog::j1708Path()), messages.size());
        const std::vector<Bytes> got = readAll(client, messages.size(), 60s);
        ASSERT_EQ(got.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            Bytes expected = messages[i];
            if (!checksumOn) {
                expected.push_back(checksumOf(messages[i]));
            }
            ASSERT_EQ(got[i], expected) << "message " << i << (checksumOn ? " checksum on" : " checksum off");
        }
    }
}

TEST_F(TrafficTest, J1708FiltersAndSizeLimit) {
    start(true);
    const short j1708 = connect(1, "J1708");
    const short j1939 = connect(2, "J1939");
    ASSERT_EQ(command(j1708, RP1210_Set_Message_Filtering_For_J1708, {128, 140}), 0);
    EXPECT_EQ(command(j1939, RP1210_Set_Message_Filtering_For_J1708, {128}), ERR_INVALID_COMMAND);
    for (const int value : {136, 128, 172, 140}) {
        const auto mid = static_cast<std::uint8_t>(value);
        Bytes message{mid, 84, 16};
        message.push_back(checksumOf(message));
        cable->sendFrame(1, message);
    }
    const auto first = read(j1708);
    const auto second = read(j1708);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(body(*first), (Bytes{128, 84, 16}));
    EXPECT_EQ(body(*second), (Bytes{140, 84, 16}));
    EXPECT_FALSE(read(j1708, 50ms).has_value());
    // Size limit of the J1708 family: 156 goes, 157 does not; J1939 has no such limit here.
    EXPECT_EQ(send(j1708, Bytes(156, 1)), 0);
    EXPECT_EQ(send(j1708, Bytes(157, 1)), ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(send(j1939, Bytes(157, 1)), 0);
    // An empty J1708 filter passes nothing, even after the filter that passed 128.
    ASSERT_EQ(rp->clientDisconnect(j1708), 0);
    const short fresh = connect(1, "J1708");
    ASSERT_EQ(command(fresh, RP1210_Set_Message_Filtering_For_J1708, {}), 0);
    cable->sendFrame(1, {128, 84, 16, checksumOf({128, 84, 16})});
    ASSERT_TRUE(cable->waitUntilSent(1000ms));
    EXPECT_FALSE(read(fresh, 100ms).has_value());
}

// The high-speed exchange on a section-8 client (with a queue that holds every message of a test).
class HighSpeedTest : public CableTest {
protected:
    void SetUp() override {
        start();
        client = connect(1, "ATAHS", 0, RECEIVE_QUEUE);
        ASSERT_EQ(client, 0);
        ASSERT_EQ(command(client, 3), 0);
    }
    void checksumMode(bool p_on) {
        ASSERT_EQ(command(client, RP1210_Set_J1708_Mode, {p_on ? std::uint8_t{1} : std::uint8_t{0}}), 0);
    }
    // The module's message as the cable carries it (checksum appended).
    static Bytes onLine(Bytes p_message) {
        p_message.push_back(checksumOf(p_message));
        return p_message;
    }
    // Whether the link asked the cable for p_mode at or after frame p_from. The mode the cable is in
    // when a test ends is not the library's verdict: after a second without traffic (which a
    // busy machine can make at any point) the keep-alive rightly asks for mode 5 again.
    bool modeRequested(std::uint8_t p_mode, std::size_t p_from) {
        return cableGot(31, {0x00, p_mode}, 2000ms, p_from);
    }
    short client = -1;
};

TEST_F(HighSpeedTest, UpwardReplyAcknowledgedOrRefusedInBothChecksumModes) {
    const Bytes reply{128, 254, 182, 3, 108, 125, 0};
    for (const bool checksumOn : {true, false}) {
        checksumMode(checksumOn);
        for (const bool acknowledged : {true, false}) {
            if (acknowledged) {
                cable->clearModeReplies();
            } else {
                cable->setModeReply(7, 5); // the cable stays in mode 5
            }
            const std::size_t from = cable->frameCount();
            cable->sendFrame(1, onLine(reply));
            const auto got = read(client);
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(modeRequested(7, from));
            Bytes expected{128, 254, 182, 3, 108, 9, static_cast<std::uint8_t>(acknowledged ? 0 : 21)};
            if (!checksumOn) {
                expected.push_back(checksumOf(expected));
            }
            EXPECT_EQ(body(*got), expected) << "checksum " << checksumOn << " ack " << acknowledged;
            // Back to mode 5 for the next round.
            cable->clearModeReplies();
            cable->sendFrame(1, onLine({128, 254, 182, 3, 108, 49, 0}));
            ASSERT_TRUE(read(client).has_value());
            ASSERT_TRUE(cable->waitForLinkMode(5, 2000ms));
        }
    }
}

TEST_F(HighSpeedTest, DownwardNoticeAndThreeZeroMessagesAskForMode5) {
    const Bytes notice{143, 254, 182, 3, 108, 49, 77};
    std::size_t from = cable->frameCount();
    cable->sendFrame(1, onLine(notice));
    const auto got = read(client);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(body(*got), notice);
    EXPECT_TRUE(modeRequested(5, from));
    // Two zero messages, a non-zero one, then three zero messages: only the last asks.
    from = cable->frameCount();
    for (const Bytes& message : {Bytes{0, 0}, Bytes{0, 0}, Bytes{1, 0}, Bytes{0, 0}, Bytes{0, 0}}) {
        cable->sendFrame(1, onLine(message));
        ASSERT_TRUE(read(client).has_value());
    }
    ASSERT_TRUE(cable->waitUntilSent(1000ms));
    const auto asked = [&](std::size_t p_from) {
        std::size_t n = 0;
        const auto frames = cable->frames();
        for (std::size_t i = p_from; i < frames.size(); ++i) {
            n += frames[i].payload == Bytes{0x00, 0x05};
        }
        return n;
    };
    EXPECT_EQ(asked(from), 0u);
    cable->sendFrame(1, onLine({0, 0}));
    ASSERT_TRUE(read(client).has_value());
    EXPECT_TRUE(modeRequested(5, from));
}

TEST_F(HighSpeedTest, DataArrivingDuringTheSwitchFollowsTheReplyInOrder) {
    const std::size_t from = cable->frameCount();
    cable->sendFrame(1, onLine({128, 254, 182, 3, 108, 125, 0}));
    cable->sendFrame(1, onLine({128, 84, 16}));
    cable->sendFrame(1, onLine({140, 1, 2}));
    const auto reply = read(client);
    const auto first = read(client);
    const auto second = read(client);
    ASSERT_TRUE(reply && first && second);
    EXPECT_EQ(body(*reply), (Bytes{128, 254, 182, 3, 108, 9, 0}));
    EXPECT_EQ(body(*first), (Bytes{128, 84, 16}));
    EXPECT_EQ(body(*second), (Bytes{140, 1, 2}));
    EXPECT_TRUE(modeRequested(7, from));
}

TEST_F(HighSpeedTest, SwitchUpAfterSilentKeepAlivesIsNotMisledByTheirAcks) {
    // Three silent seconds: the keep-alive asks for mode 5 about three times and the cable acks.
    const std::size_t from = cable->frameCount();
    ASSERT_TRUE(cable->waitForFrames(
        [from](const auto& f) {
            std::size_t n = 0;
            for (std::size_t i = from; i < f.size(); ++i) {
                n += f[i].payload == Bytes{0x00, 0x05};
            }
            return n >= 3;
        },
        5000ms));
    cable->sendFrame(1, onLine({143, 254, 182, 3, 108, 125, 0}));
    const auto got = read(client);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(body(*got), (Bytes{143, 254, 182, 3, 108, 9, 0}));
}

TEST_F(HighSpeedTest, StaleAckStillOnTheLineIsNotTakenForTheSwitchUpAnswer) {
    // A keep-alive's acknowledgement that reaches the line just after the upward reply: the reader
    // is already in the switch when it arrives, and the cable then acknowledges mode 7 properly.
    cable->setPaced(true);
    Bytes line = cablesim::encodeFrame(1, onLine({143, 254, 182, 3, 108, 125, 0}));
    line.insert(line.end(), 24, 0x55); // bytes without bit 7: ignored while hunting, ~2 ms on the line
    const Bytes staleAck = cablesim::encodeFrame(31, {0x02, 0x05});
    line.insert(line.end(), staleAck.begin(), staleAck.end());
    cable->sendRaw(line);
    const auto got = read(client);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(body(*got), (Bytes{143, 254, 182, 3, 108, 9, 0}));
}

// Reads until p_count messages came or a read waited in vain; bodies only.
std::vector<Bytes> readBodies(short p_client, std::size_t p_count,
                              const std::function<std::optional<Bytes>(short)>& p_read) {
    std::vector<Bytes> got;
    while (got.size() < p_count) {
        const std::optional<Bytes> message = p_read(p_client);
        if (!message) {
            break;
        }
        got.push_back(rphost::bodyOf(*message));
    }
    return got;
}

TEST_F(HighSpeedTest, UpwardRepliesBackToBackAtTheLineRateAreAllDeliveredInOrder) {
    const std::size_t from = cable->frameCount();
    cable->setPaced(true);
    constexpr std::size_t REPLIES = 300; // about 0.3 s of line, all before the acknowledgement
    for (std::size_t i = 0; i < REPLIES; ++i) {
        cable->sendFrame(1, onLine({128, 254, 182, 3, 108, 125, 0}));
    }
    cable->sendFrame(1, onLine({140, 1, 2}));
    const std::vector<Bytes> got =
        readBodies(client, REPLIES + 1, [this](short p_client) { return read(p_client, 10s); });
    ASSERT_EQ(got.size(), REPLIES + 1);
    for (std::size_t i = 0; i < REPLIES; ++i) {
        ASSERT_EQ(got[i], (Bytes{128, 254, 182, 3, 108, 9, 0})) << i;
    }
    EXPECT_EQ(got.back(), (Bytes{140, 1, 2}));
    EXPECT_TRUE(modeRequested(7, from));
}

TEST_F(HighSpeedTest, OrdinaryTrafficAtTheLineRateFlowsOnPastOneUpwardReply) {
    const std::size_t from = cable->frameCount();
    cable->setPaced(true);
    constexpr std::size_t BEFORE = 1000;
    constexpr std::size_t AFTER = 4000; // several seconds of line after the switch
    const auto message = [](std::size_t p_i) {
        return Bytes{140, static_cast<std::uint8_t>(p_i >> 8), static_cast<std::uint8_t>(p_i)};
    };
    // Fed in small batches, as a bus fills the cable: its answers to the host never queue behind
    // seconds of traffic.
    std::thread feeder([&] {
        for (std::size_t i = 0; i < BEFORE + AFTER; ++i) {
            if (i == BEFORE) {
                cable->sendFrame(1, onLine({143, 254, 182, 3, 108, 125, 0}));
            }
            cable->sendFrame(1, onLine(message(i)));
            if (i % 50 == 49 && !cable->waitUntilSent(20s)) {
                return;
            }
        }
    });
    // The client reads as it goes, as a host does.
    const std::vector<Bytes> got = readBodies(client, BEFORE + AFTER + 1,
                                              [this](short p_client) { return read(p_client, 10s); });
    feeder.join();
    ASSERT_EQ(got.size(), BEFORE + AFTER + 1);
    for (std::size_t i = 0, at = 0; i < BEFORE + AFTER; ++i, ++at) {
        if (i == BEFORE) {
            EXPECT_EQ(got[at], (Bytes{143, 254, 182, 3, 108, 9, 0}));
            ++at;
        }
        ASSERT_EQ(got[at], message(i)) << i;
    }
    EXPECT_TRUE(modeRequested(7, from));
}

} // namespace
