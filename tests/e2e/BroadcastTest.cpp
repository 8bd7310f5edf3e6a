// A J1939 client's broadcast list (command 22) through the exports against the simulated cable: its
// entries reach the cable at their intervals while the client's own messages go out whole and in
// order, as the client's own sends would (a long one as a BAM, echoed, read by the cable's other
// clients), and nothing more of an entry goes out once it is removed or its client disconnected.
#include "CableFixture.h"
#include "CanFrame.h"
#include "J1939Layout.h"
#include "J1939Numbers.h"

#include <algorithm>

namespace {

using cablesim::CanFrame;
using e2e::Bytes;
using e2e::CableTest;
using e2e::j1939Message;
using namespace std::chrono_literals;
using namespace cablesim::j1939numbers;

constexpr std::uint8_t ADD_LIST = 1;
constexpr std::uint8_t REMOVE_ENTRY = 4;
constexpr std::uint8_t SOURCE = 0x21;  // the broadcasting client's messages
constexpr std::uint8_t WATCHER = 0x22; // the other client's

// An entry of ADD_LIST: the message's size, the message, the interval in ms.
Bytes entry(const Bytes& p_message, std::uint32_t p_interval) {
    Bytes bytes{static_cast<std::uint8_t>(p_message.size()),
                static_cast<std::uint8_t>(p_message.size() >> 8)};
    bytes.insert(bytes.end(), p_message.begin(), p_message.end());
    for (const unsigned shift : {0U, 8U, 16U, 24U}) {
        bytes.push_back(static_cast<std::uint8_t>(p_interval >> shift));
    }
    return bytes;
}

class BroadcastTest : public CableTest {
protected:
    // The J1939 frames the cable received from the library from index p_from on, with their times.
    std::vector<std::pair<CanFrame, std::chrono::steady_clock::time_point>>
    wire(std::size_t p_from = 0) const {
        std::vector<std::pair<CanFrame, std::chrono::steady_clock::time_point>> frames;
        const auto received = cable->frames();
        for (std::size_t i = p_from; i < received.size(); ++i) {
            if (received[i].type == cablesim::CABLE_FRAME) {
                if (auto frame = CanFrame::fromPayload(received[i].payload)) {
                    frames.emplace_back(*frame, received[i].time);
                }
            }
        }
        return frames;
    }
    static std::size_t
    count(const std::vector<std::pair<CanFrame, std::chrono::steady_clock::time_point>>& p_frames,
          const std::function<bool(const CanFrame&)>& p_which) {
        return static_cast<std::size_t>(std::count_if(p_frames.begin(), p_frames.end(),
                                                      [&](const auto& p_f) { return p_which(p_f.first); }));
    }
    // Waits until the cable has received, from index p_from on, p_count frames that p_which accepts.
    bool waitForCount(const std::function<bool(const CanFrame&)>& p_which, std::size_t p_count,
                      std::chrono::milliseconds p_timeout, std::size_t p_from = 0) {
        return cable->waitForFrames(
            [&](const std::vector<cablesim::ReceivedFrame>& p_frames) {
                std::size_t seen = 0;
                for (std::size_t i = p_from; i < p_frames.size(); ++i) {
                    const auto frame = p_frames[i].type == cablesim::CABLE_FRAME
                                           ? CanFrame::fromPayload(p_frames[i].payload)
                                           : std::nullopt;
                    seen += frame && p_which(*frame) ? 1U : 0U;
                }
                return seen >= p_count;
            },
            p_timeout);
    }
    // The index of the first frame from p_from on that p_which accepts, waiting for it.
    std::optional<std::size_t> indexOf(const std::function<bool(const CanFrame&)>& p_which,
                                       std::size_t p_from) {
        if (!waitForCount(p_which, 1, 5000ms, p_from)) {
            return std::nullopt;
        }
        const auto received = cable->frames();
        for (std::size_t i = p_from; i < received.size(); ++i) {
            const auto frame = received[i].type == cablesim::CABLE_FRAME
                                   ? CanFrame::fromPayload(received[i].payload)
                                   : std::nullopt;
            if (frame && p_which(*frame)) {
                return i;
            }
        }
        return std::nullopt;
    }
    // Reads a client's messages (bounded blocking reads, command 215) until p_done holds for what came.
    bool readUntil(short p_client, const std::function<bool(const std::vector<Bytes>&)>& p_done,
                   std::chrono::milliseconds p_timeout = 10000ms) {
        std::vector<Bytes> got;
        const auto deadline = std::chrono::steady_clock::now() + p_timeout;
        char buffer[2048];
        while (!p_done(got)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            const short n = rp->readMessage(p_client, buffer, sizeof buffer, 1);
            if (n < 0) {
                return false;
            }
            if (n > static_cast<short>(rphost::STAMP_SIZE)) {
                got.push_back(body(Bytes(buffer, buffer + n)));
            }
        }
        return true;
    }
    short boundedReads(short p_client) { return command(p_client, RP1210_Set_BlockTimeout, {100, 5}); }
};

bool isFrom(const CanFrame& p_f, std::uint8_t p_source) {
    return p_f.source() == p_source;
}

TEST_F(BroadcastTest,
       J1939EntriesGoAtTheirIntervalsBesideTheClientsOwnSendsAndStopWhenRemovedOrDisconnected) {
    start();
    const short client = connect(1, "J1939");
    const short watcher = connect(1, "J1939");
    ASSERT_LT(client, 128);
    ASSERT_LT(watcher, 128);
    ASSERT_EQ(boundedReads(client), 0);
    ASSERT_EQ(boundedReads(watcher), 0);
    ASSERT_EQ(command(watcher, RP1210_Set_All_Filters_States_to_Pass), 0);
    ASSERT_EQ(command(client, RP1210_Echo_Transmitted_Messages, {1}), 0);

    // A single frame every 200 ms and a 20-byte message (a BAM of three packets) every 500 ms.
    const Bytes single = j1939Message(0xFF12, 6, SOURCE, GLOBAL, {1, 2, 3, 4, 5, 6, 7, 8});
    Bytes longData(20);
    for (std::size_t i = 0; i < longData.size(); ++i) {
        longData[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    const Bytes longMessage = j1939Message(0xFF13, 6, SOURCE, GLOBAL, longData);
    Bytes add{ADD_LIST};
    for (const Bytes& e : {entry(single, 200), entry(longMessage, 500)}) {
        add.insert(add.end(), e.begin(), e.end());
    }
    const std::size_t before = cable->frameCount();
    ASSERT_EQ(command(client, RP1210_Set_Broadcast_For_J1939, add), 0);
    const auto isSingle = [](const CanFrame& p_f) { return p_f.pgn() == 0xFF12 && isFrom(p_f, SOURCE); };
    const auto isAnnouncement = [](const CanFrame& p_f) {
        return p_f.pgn() == PGN_TP_CM && isFrom(p_f, SOURCE) && p_f.data.size() == 8 && p_f.data[0] == BAM &&
               p_f.data[5] == 0x13 && p_f.data[6] == 0xFF;
    };
    ASSERT_TRUE(waitForCount(isSingle, 1, 5000ms, before)) << "the first sending is due at once";

    // The client's own messages meanwhile: all reach the cable, in order.
    constexpr std::uint8_t OWN = 30;
    for (std::uint8_t i = 0; i < OWN; ++i) {
        ASSERT_EQ(send(client, j1939Message(0xFF20, 6, SOURCE, GLOBAL, {i, 0, 0, 0, 0, 0, 0, 0}), 0), 0)
            << int{i};
    }
    const auto isOwn = [](const CanFrame& p_f) { return p_f.pgn() == 0xFF20 && isFrom(p_f, SOURCE); };
    ASSERT_TRUE(waitForCount(isOwn, OWN, 10000ms, before));
    ASSERT_TRUE(waitForCount(isSingle, 6, 10000ms, before));
    ASSERT_TRUE(waitForCount(isAnnouncement, 2, 10000ms, before));

    const auto frames = wire(before);
    std::vector<std::uint8_t> ownOrder;
    std::vector<std::chrono::steady_clock::time_point> singleTimes;
    for (const auto& [frame, time] : frames) {
        if (isOwn(frame)) {
            ownOrder.push_back(frame.data[0]);
        } else if (isSingle(frame)) {
            EXPECT_EQ(frame.data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
            singleTimes.push_back(time);
        }
    }
    std::vector<std::uint8_t> expectedOrder(OWN);
    for (std::uint8_t i = 0; i < OWN; ++i) {
        expectedOrder[i] = i;
    }
    EXPECT_EQ(ownOrder, expectedOrder) << "the client's own messages went out whole and in order";
    // Never early: each sending is due an interval after the one before was due, so six sendings span
    // at least four intervals however late the first went out. (A busy machine only makes it longer.)
    ASSERT_GE(singleTimes.size(), 6u);
    EXPECT_GE(singleTimes[5] - singleTimes[0], 800ms);
    // The long entry goes by the transport protocol: its three packets follow each announcement.
    EXPECT_GE(
        count(frames, [](const CanFrame& p_f) { return p_f.pgn() == PGN_TP_DT && isFrom(p_f, SOURCE); }), 3u);

    // Echoed to the client as its own sends are, the long one once, whole; read whole by the other client.
    Bytes echoedLong{1};
    echoedLong.insert(echoedLong.end(), longMessage.begin(), longMessage.end());
    Bytes echoedSingle{1};
    echoedSingle.insert(echoedSingle.end(), single.begin(), single.end());
    EXPECT_TRUE(readUntil(client, [&](const std::vector<Bytes>& p_got) {
        return std::find(p_got.begin(), p_got.end(), echoedLong) != p_got.end() &&
               std::find(p_got.begin(), p_got.end(), echoedSingle) != p_got.end();
    })) << "the echoes";
    EXPECT_TRUE(readUntil(watcher, [&](const std::vector<Bytes>& p_got) {
        return std::find(p_got.begin(), p_got.end(), longMessage) != p_got.end() &&
               std::find(p_got.begin(), p_got.end(), single) != p_got.end();
    })) << "the other client";

    // Remove the single frame's entry (the first): the long one is now the first and goes on. What the
    // writer took before the remove is on the line once a blocking send made after it is.
    ASSERT_EQ(command(client, RP1210_Set_Broadcast_For_J1939, {REMOVE_ENTRY, 0}), 0);
    ASSERT_EQ(send(client, j1939Message(0xFF21, 6, SOURCE, GLOBAL, {0, 0, 0, 0, 0, 0, 0, 0}), 1), 0);
    const std::optional<std::size_t> removed =
        indexOf([](const CanFrame& p_f) { return p_f.pgn() == 0xFF21 && isFrom(p_f, SOURCE); }, before);
    ASSERT_TRUE(removed.has_value());
    // Three more announcements of the long entry span at least half a second: two intervals of the
    // removed one, however late the first of them went out.
    ASSERT_TRUE(waitForCount(isAnnouncement, 3, 10000ms, *removed));
    EXPECT_EQ(count(wire(*removed), isSingle), 0u) << "a removed entry went out again";

    // Disconnect: the other client's own entry, added afterwards, goes on; the first client's never
    // again. From the watcher's second sending on, anything the writer held of the first client is gone.
    ASSERT_EQ(rp->clientDisconnect(client), 0);
    const Bytes watcherMessage = j1939Message(0xFF30, 6, WATCHER, GLOBAL, {7, 7, 7, 7, 7, 7, 7, 7});
    Bytes watcherAdd{ADD_LIST};
    const Bytes watcherEntry = entry(watcherMessage, 100);
    watcherAdd.insert(watcherAdd.end(), watcherEntry.begin(), watcherEntry.end());
    const std::size_t disconnected = cable->frameCount();
    ASSERT_EQ(command(watcher, RP1210_Set_Broadcast_For_J1939, watcherAdd), 0);
    const auto isWatchers = [](const CanFrame& p_f) { return p_f.pgn() == 0xFF30 && isFrom(p_f, WATCHER); };
    const std::optional<std::size_t> first = indexOf(isWatchers, disconnected);
    ASSERT_TRUE(first.has_value());
    const std::optional<std::size_t> second = indexOf(isWatchers, *first + 1);
    ASSERT_TRUE(second.has_value());
    // Twelve sendings at 100 ms span at least a second: two intervals of the long entry.
    ASSERT_TRUE(waitForCount(isWatchers, 12, 10000ms, *second));
    EXPECT_EQ(count(wire(*second), [](const CanFrame& p_f) { return isFrom(p_f, SOURCE); }), 0u)
        << "the disconnected client's list went out again";
    EXPECT_EQ(rp->clientDisconnect(watcher), 0);
}

} // namespace
