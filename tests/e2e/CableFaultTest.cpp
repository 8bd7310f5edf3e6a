// A faulty cable, through the exports against the simulated cable: whatever the cable does wrong, the
// good frames that follow arrive whole and in order, a dead line answers a blocking send with 142
// within its timeout, and nothing spins.
#include "CableFixture.h"
#include "Collector.h"
#include "LinkCodec.h"
#include "Markers.h"
#include "Resources.h"

#include <functional>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using e2e::Collector;
using e2e::markers::FromCable;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A write that the line does not take ends after Link::WRITE_TIMEOUT (500 ms); this leaves room for
// a loaded machine and the sanitizers.
constexpr auto DEAD_LINE_ANSWER = 1500ms;
constexpr auto ARRIVAL = 20s;

// One kind of fault: p_inject sends fault number p_k in place of marker frame p_n.
struct Fault {
    const char* name;
    std::function<std::size_t(const FromCable&)> count; // how many faults of this kind are sent
    std::function<void(e2e::Cable&, const FromCable&, std::size_t p_k, std::uint32_t p_n)>
        inject;
};

std::size_t frameBits(const FromCable& p_kind) {
    return cablesim::encodeFrame(p_kind.frameType, p_kind.payload(0)).size() * 8;
}

const std::vector<Fault>& faults() {
    static const std::vector<Fault> table{
        {"garbage without start bytes", [](const FromCable&) { return std::size_t{20}; },
         [](e2e::Cable& p_cable, const FromCable&, std::size_t p_k, std::uint32_t) {
             p_cable.sendGarbage(1 + p_k * 7);
         }},
        {"garbage with start bytes", [](const FromCable&) { return std::size_t{40}; },
         [](e2e::Cable& p_cable, const FromCable&, std::size_t p_k, std::uint32_t) {
             p_cable.sendGarbage(1 + p_k * 7, true);
         }},
        {"one bit flipped, every bit of a frame in turn", &frameBits,
         [](e2e::Cable& p_cable, const FromCable& p_kind, std::size_t p_k, std::uint32_t p_n) {
             p_cable.sendFrameWithFlippedBit(p_kind.frameType, p_kind.payload(p_n), p_k);
         }},
        {"frames cut after every length", [](const FromCable& p_kind) { return frameBits(p_kind) / 8 - 1; },
         [](e2e::Cable& p_cable, const FromCable& p_kind, std::size_t p_k, std::uint32_t p_n) {
             p_cable.sendTruncatedFrame(p_kind.frameType, p_kind.payload(p_n), p_k + 1);
         }},
        {"length bytes that promise more than comes", [](const FromCable&) { return std::size_t{30}; },
         [](e2e::Cable& p_cable, const FromCable& p_kind, std::size_t p_k, std::uint32_t p_n) {
             const Bytes payload = p_kind.payload(p_n);
             p_cable.sendFrameClaimingLength(p_kind.frameType, payload, payload.size() + 1 + p_k * 8);
         }},
    };
    return table;
}

class CableFaultTest : public CableTest, public ::testing::WithParamInterface<const FromCable*> {
protected:
    short connectWithFilters(const char* p_protocol, std::int32_t p_rx = 0) {
        const short client = connect(1, p_protocol, 0, p_rx);
        EXPECT_EQ(client, 0);
        EXPECT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
        return client;
    }

    // Waits until the markers p_first .. p_first + p_count - 1 have been read, and checks that they
    // came whole and in order.
    static void expectRun(Collector& p_reader, const FromCable& p_kind, std::uint32_t p_first,
                          std::uint32_t p_count, const std::string& p_what) {
        // The messages only grow: each look reads what came since the last one, so that a long run
        // costs the reading thread (which waits for the look to end) no more than it costs the library.
        std::size_t looked = 0;
        std::uint32_t inRun = 0;
        const bool all = p_reader.waitFor(
            [&](const std::vector<Bytes>& p_messages) {
                for (; looked < p_messages.size(); ++looked) {
                    const std::optional<std::uint32_t> n = p_kind.read(p_messages[looked]);
                    inRun += n && *n >= p_first && *n < p_first + p_count ? 1U : 0U;
                }
                return inRun >= p_count;
            },
            ARRIVAL);
        EXPECT_TRUE(all) << p_what << ": not every good frame arrived";
        EXPECT_TRUE(
            e2e::markers::hasRun(e2e::markers::numbers(p_kind, p_reader.messages()), p_first, p_count))
            << p_what << ": the good frames are not whole and in order";
    }
};

// Faults numbered from here never collide with the good frames' numbers.
constexpr std::uint32_t FAULT_NUMBERS = 1'000'000;

TEST_P(CableFaultTest, GoodFramesAfterEveryLineFaultArriveWholeAndInOrder) {
    const FromCable& kind = *GetParam();
    start();
    const short client = connectWithFilters(kind.protocol);
    Collector reader(*rp, client);
    std::uint32_t next = 0;
    for (const Fault& fault : faults()) {
        const std::uint32_t first = next;
        const std::size_t count = fault.count(kind);
        for (std::size_t k = 0; k < count; ++k) {
            fault.inject(*cable, kind, k, FAULT_NUMBERS + static_cast<std::uint32_t>(k));
            cable->sendFrame(kind.frameType, kind.payload(next++));
        }
        expectRun(reader, kind, first, static_cast<std::uint32_t>(count), fault.name);
    }
    EXPECT_EQ(rp->clientDisconnect(client), 0);
}

TEST_P(CableFaultTest, AFloodReachesAReadingClientWholeAndAClientNotReadingKeepsTheNewestAndGoesOn) {
    const FromCable& kind = *GetParam();
    start(); // unpaced: the cable writes as fast as the library takes it off the line
    constexpr std::uint32_t FLOOD = 30000;
    Bytes flood;
    for (std::uint32_t n = 0; n < FLOOD; ++n) {
        const Bytes frame = cablesim::encodeFrame(kind.frameType, kind.payload(n));
        flood.insert(flood.end(), frame.begin(), frame.end());
    }

    // Reading as it comes, with a receive queue that holds the whole flood.
    {
        const short client = connectWithFilters(kind.protocol, 4 * 1024 * 1024);
        Collector reader(*rp, client);
        const Clock::time_point begin = Clock::now();
        cable->sendRaw(flood);
        expectRun(reader, kind, 0, FLOOD, "reading");
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        const double lineRate =
            static_cast<double>(flood.size()) / seconds / e2e::Cable::LINE_BYTES_PER_SECOND;
        RecordProperty("flood_times_line_rate", std::to_string(static_cast<int>(lineRate)));
        std::printf("%s flood: %u frames in %.2f s, %.0f times the line rate\n", kind.protocol, FLOOD,
                    seconds, lineRate);
        EXPECT_EQ(rp->clientDisconnect(client), 0);
    }

    // Not reading while it comes: the default queue keeps the newest messages; then reading resumes
    // and what follows arrives whole and in order.
    const short client = connectWithFilters(kind.protocol);
    cable->sendRaw(flood);
    ASSERT_TRUE(cable->waitUntilSent(60s));
    // The cable answers the version query after the flood, so once it is answered the library has
    // taken in the whole flood.
    ASSERT_EQ(command(client, RP1210_Generic_Driver_Command, {3, 0, 0, 0, 0}), 0);
    Collector reader(*rp, client);
    // The queue is full: what comes before it has been read would push out the oldest unread.
    ASSERT_TRUE(reader.waitFor(
        [&](const std::vector<Bytes>& p_messages) {
            return !p_messages.empty() && kind.read(p_messages.back()) == FLOOD - 1;
        },
        ARRIVAL))
        << "the newest message of the flood was not kept";
    constexpr std::uint32_t AFTER = 200;
    for (std::uint32_t n = FLOOD; n < FLOOD + AFTER; ++n) {
        cable->sendFrame(kind.frameType, kind.payload(n));
    }
    expectRun(reader, kind, FLOOD, AFTER, "after the flood");
    // What the queue kept of the flood is one run of the newest, the oldest dropped first.
    const std::vector<std::uint32_t> got = e2e::markers::numbers(kind, reader.messages());
    ASSERT_GT(got.size(), AFTER);
    for (std::size_t i = 1; i < got.size(); ++i) {
        ASSERT_EQ(got[i], got[i - 1] + 1) << "at " << i;
    }
    const std::size_t kept = got.size() - AFTER;
    const std::size_t messageSize = kind.read == e2e::markers::j1939Read ? 18 : 10;
    EXPECT_LE(kept * messageSize, 8192 + messageSize) << "the receive queue held more than its size";
}

INSTANTIATE_TEST_SUITE_P(Protocols, CableFaultTest,
                         ::testing::Values(&e2e::markers::J1939, &e2e::markers::J1708),
                         [](const ::testing::TestParamInfo<const FromCable*>& p_info) {
                             return std::string(p_info.param->protocol);
                         });

class DeadLineTest : public CableTest {
protected:
    // How long p_call takes.
    template <class Call> static Clock::duration timed(Call p_call) {
        const Clock::time_point begin = Clock::now();
        p_call();
        return Clock::now() - begin;
    }

    short sendMarker(short p_client, std::uint32_t p_n, short p_block) {
        return send(p_client, e2e::markers::j1939Message(p_n), p_block);
    }
};

TEST_F(DeadLineTest, ACableThatStopsReadingGets142WithinTheTimeoutWhileReadsGoOnAndThenCatchesUp) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    Collector reader(*rp, client);
    cable->setReading(false);
    std::uint32_t n = 0;
    short answer = 0;
    while (answer == 0 && n < 100000) {
        answer = sendMarker(client, n++, 1);
    }
    ASSERT_EQ(answer, ERR_HARDWARE_NOT_RESPONDING) << "the line never filled";
    // Each further blocking send meets the full line and gives up after the write timeout.
    for (int i = 0; i < 3; ++i) {
        const Clock::duration took =
            timed([&] { EXPECT_EQ(sendMarker(client, n++, 1), ERR_HARDWARE_NOT_RESPONDING); });
        EXPECT_LT(took, DEAD_LINE_ANSWER);
        EXPECT_GE(took, 400ms) << "gave up before the write timeout";
    }
    // The other direction is untouched.
    for (std::uint32_t m = 0; m < 100; ++m) {
        cable->sendFrame(0, e2e::markers::j1939Payload(m));
    }
    EXPECT_TRUE(reader.waitFor([](const auto& p_messages) { return p_messages.size() >= 100; }, ARRIVAL));
    EXPECT_TRUE(e2e::markers::hasRun(e2e::markers::numbers(e2e::markers::J1939, reader.messages()), 0, 100));

    // The cable reads again: what is sent now reaches it whole and in order.
    cable->setReading(true);
    const std::uint32_t first = 500000;
    for (std::uint32_t m = first; m < first + 50; ++m) {
        ASSERT_EQ(sendMarker(client, m, 1), 0) << m;
    }
    EXPECT_TRUE(cable->waitForFrames(
        [&](const std::vector<cablesim::ReceivedFrame>& p_frames) {
            return e2e::markers::hasRun(e2e::markers::sentNumbers(p_frames), first, 50);
        },
        ARRIVAL));
    EXPECT_EQ(rp->clientDisconnect(client), 0);
}

TEST_F(DeadLineTest, ACableUnpluggedMidTrafficAnswers142CostsNothingAndLetsGo) {
    start(false, true, privateLinkPath()); // paced: the traffic is still flowing when the cable goes
    reloadExclusive();                      // the library's own threads are counted
    const testsupport::ThreadIds before = testsupport::threadIds();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    const testsupport::ThreadIds libraryThreads = testsupport::threadsBeyond(before, testsupport::threadIds());
    ASSERT_EQ(libraryThreads.size(), 2u) << "a reader and a writer";
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    Collector reader(*rp, client);
    Bytes stream;
    for (std::uint32_t n = 0; n < 2000; ++n) { // about 2.6 s at the line rate
        const Bytes frame = cablesim::encodeFrame(0, e2e::markers::j1939Payload(n));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    cable->sendRaw(stream);
    for (std::uint32_t n = 0; n < 50; ++n) {
        ASSERT_EQ(sendMarker(client, n, 0), 0);
    }
    ASSERT_TRUE(reader.waitFor([](const auto& p_messages) { return p_messages.size() >= 200; }, ARRIVAL));
    cable->unplug();

    EXPECT_LT(timed([&] { EXPECT_EQ(sendMarker(client, 9999, 1), ERR_HARDWARE_NOT_RESPONDING); }),
              DEAD_LINE_ANSWER);
    // Nothing spins while the cable is gone: over a measuring window the library's threads use next to
    // no processor time (a spinning thread would use all of the window).
    const std::uint64_t cpuBefore = testsupport::threadsCpuNanoseconds(libraryThreads);
    const Clock::time_point windowStart = Clock::now();
    std::this_thread::sleep_for(2s); // the measuring window itself
    const auto window = Clock::now() - windowStart;
    const std::uint64_t used = testsupport::threadsCpuNanoseconds(libraryThreads) - cpuBefore;
    RecordProperty("unplugged_library_cpu_us", std::to_string(used / 1000));
    std::printf(
        "unplugged: the library's threads used %llu us in %lld ms\n",
        static_cast<unsigned long long>(used / 1000),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(window).count()));
    EXPECT_LT(used, static_cast<std::uint64_t>(std::chrono::nanoseconds(window).count() / 50))
        << "the library's threads used " << used / 1000 << " us of "
        << std::chrono::nanoseconds(window).count() / 1000 << " us";

    // Reads give what came before the cable went (a reader may still be taking it from the queue),
    // whole and in order, and nothing else; the blocking read waits on without an error.
    const std::vector<Bytes> read = reader.messages();
    const std::vector<std::uint32_t> got = e2e::markers::numbers(e2e::markers::J1939, read);
    EXPECT_EQ(got.size(), read.size()) << "a read gave something that was never sent";
    EXPECT_TRUE(e2e::markers::hasRun(got, 0, static_cast<std::uint32_t>(got.size())));
    EXPECT_FALSE(reader.ending().has_value()) << "a blocking read of the unplugged cable ended";
    EXPECT_LT(timed([&] { EXPECT_EQ(rp->clientDisconnect(client), 0); }), 500ms);
    EXPECT_TRUE(reader.waitForEnd(1000ms));
    EXPECT_EQ(reader.ending(), -ERR_CLIENT_DISCONNECTED);
}

} // namespace

namespace {

using e2e::Bytes;
using e2e::CableTest;
using namespace std::chrono_literals;

// Answers to requests of an earlier session (a client before this one on the same cable, or the
// cable's answer to the last disconnect's idle request) may reach a client that is connecting. They
// answer other requests: the handshake waits for the answer to its own and the connect succeeds.
// Here the cable answers each mode request first with such a stale answer, and only when no new
// request follows within a short while with the answer to it.
TEST_F(CableTest, AnswersToEarlierRequestsArrivingDuringTheHandshakeDoNotFailTheConnect) {
    start();
    cable->setAckEnabled(false);
    const auto isRequest = [](const cablesim::ReceivedFrame& p_frame) {
        return p_frame.type == 31 && p_frame.payload == Bytes{0x00, 0x02};
    };
    std::thread answering([&] {
        std::size_t from = 0;
        const Bytes stale{0, 5, 6};
        for (std::size_t n = 0; n < stale.size(); ++n) {
            if (!cable->waitForFrame(isRequest, 5000ms, from)) {
                return;
            }
            from = cable->frameCount();
            cable->sendFrame(31, Bytes{0x02, stale[n]});
            // A handshake that took the stale answer for its own asks again at once.
            if (!cable->waitForFrame(isRequest, 300ms, from)) {
                cable->sendFrame(31, Bytes{0x02, 0x02});
                return;
            }
        }
    });
    const short client = connect(1, "J1939");
    answering.join();
    EXPECT_EQ(client, 0) << "stale answers failed the connect";
    const std::vector<cablesim::ReceivedFrame> frames = cable->frames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), isRequest), 1)
        << "a stale answer ended a handshake attempt";
}

} // namespace
