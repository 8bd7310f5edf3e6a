// A cable pulled and plugged in again, at the same port name (as a USB serial adapter comes back,
// here the simulator's link): the client stays connected, a blocking send answers 142 while the cable
// is gone, and once it is back the link reopens the port, asks for the protocol's mode again and
// traffic flows both ways, whole and in order, without the host reconnecting.
#include "CableFixture.h"
#include "Collector.h"
#include "Markers.h"
#include "Resources.h"

namespace {

using e2e::Bytes;
using e2e::CableTest;
using e2e::Collector;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto DEAD_LINE_ANSWER = 1500ms; // the write timeout (500 ms) and room for a loaded machine
constexpr auto BACK = 5s;                 // the link looks for the port about once a second
constexpr auto ARRIVAL = 20s;
constexpr std::uint8_t J1939_MODE = 2;
constexpr std::chrono::milliseconds ABSENCE[] = {0ms, 2500ms, 0ms, 1200ms};

class RecoveryTest : public CableTest {
protected:
    // Markers p_first .. p_first + p_count - 1 both ways: from the cable to the client, and from the
    // client to the cable with blocking sends; each side gets them all, whole and in order.
    void exchange(short p_client, Collector& p_reader, std::uint32_t p_first, std::uint32_t p_count,
                  const std::string& p_when) {
        for (std::uint32_t n = p_first; n < p_first + p_count; ++n) {
            cable->sendFrame(0, e2e::markers::j1939Payload(n));
        }
        for (std::uint32_t n = p_first; n < p_first + p_count; ++n) {
            ASSERT_EQ(send(p_client, e2e::markers::j1939Message(n), 1), 0) << p_when << ", marker " << n;
        }
        EXPECT_TRUE(p_reader.waitFor(
            [&](const std::vector<Bytes>& p_messages) {
                return e2e::markers::hasRun(e2e::markers::numbers(e2e::markers::J1939, p_messages), p_first,
                                            p_count);
            },
            ARRIVAL))
            << p_when << ": the cable's frames did not reach the client whole and in order";
        EXPECT_TRUE(cable->waitForFrames(
            [&](const std::vector<cablesim::ReceivedFrame>& p_frames) {
                return e2e::markers::hasRun(e2e::markers::sentNumbers(p_frames), p_first, p_count);
            },
            ARRIVAL))
            << p_when << ": the client's messages did not reach the cable whole and in order";
    }
};

TEST_F(RecoveryTest, TrafficFlowsOnAfterEachReplugWithoutTheHostReconnecting) {
    start(false, false, privateLinkPath());
    const std::size_t descriptors = testsupport::openHandleCount();
    // The simulator's own reader thread is a new one after each replug: threads are counted.
    const std::size_t threads = testsupport::threadIds().size();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    {
        Collector reader(*rp, client);
        constexpr std::uint32_t EACH = 100;
        std::uint32_t next = 0;
        exchange(client, reader, next, EACH, "before the first unplug");
        next += EACH;
        for (std::size_t round = 1; round <= 4; ++round) {
            const std::string when = "after replug " + std::to_string(round);
            // Traffic both ways is under way when the cable goes; what is in flight may be lost.
            cable->setPaced(true);
            for (std::uint32_t n = 0; n < 300; ++n) {
                cable->sendFrame(0, e2e::markers::j1939Payload(2'000'000 + n));
                send(client, e2e::markers::j1939Message(2'000'000 + n), 0);
            }
            cable->unplug();
            const Clock::time_point begin = Clock::now();
            EXPECT_EQ(send(client, e2e::markers::j1939Message(3'000'000), 1), ERR_HARDWARE_NOT_RESPONDING)
                << when;
            EXPECT_LT(Clock::now() - begin, DEAD_LINE_ANSWER) << when;
            cable->setPaced(false);
            // The cable stays away for a while in some rounds, so that the link's looks for the port
            // fail a few times first (the scenario's pacing, not a wait for a result).
            std::this_thread::sleep_for(ABSENCE[round % std::size(ABSENCE)]);
            cable->replug();
            ASSERT_TRUE(cable->waitForLinkMode(J1939_MODE, BACK))
                << when << ": the link did not ask for its mode";
            exchange(client, reader, next, EACH, when);
            next += EACH;
        }
        EXPECT_EQ(rp->clientDisconnect(client), 0) << "the first client is still the one connected";
        EXPECT_TRUE(reader.waitForEnd(1000ms));
    }
    // Every port the link reopened was closed again, and no thread was left behind.
    EXPECT_EQ(testsupport::openHandleCount(), descriptors);
    EXPECT_LE(testsupport::threadCountOnceAtMost(threads), threads);
}

} // namespace
