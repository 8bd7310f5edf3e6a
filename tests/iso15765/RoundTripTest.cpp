// A tester and an engine, each a Receiver and a Sender, on one made-up bus: every frame one side is
// given is written at once (reported written to its sender) and arrives at the other side. Messages of
// every size that matters go both ways through the other side's flow control.
#include "IsoTpTest.h"

#include "adapter/iso15765/Receiver.h"
#include "adapter/iso15765/Sender.h"

#include <array>
#include <deque>
#include <optional>
#include <string>

using namespace isotptest;

namespace {

struct Side {
    Address own;  // what this side sends on
    Address peer; // what the other side sends on
    Receiver rx;
    Sender tx;
    std::vector<Message> delivered;
    std::vector<FirstFrame> firstFrames;
    std::vector<ReceiveError> errors;
    std::vector<TransferOutcome> outcomes;
    std::vector<std::pair<TimePoint, Frame>> wrote;
};

class Bus {
public:
    Bus(std::uint8_t p_blockSize, std::uint8_t p_stMin, bool p_extended) {
        // With extended addressing each frame opens with its target's address byte.
        m_sides[0].own = Address{TO_ENGINE.identifier, p_extended, p_extended ? ENGINE : std::uint8_t{0}};
        m_sides[0].peer = Address{FROM_ENGINE.identifier, p_extended, p_extended ? TESTER : std::uint8_t{0}};
        m_sides[1].own = m_sides[0].peer;
        m_sides[1].peer = m_sides[0].own;
        for (Side& side : m_sides) {
            EXPECT_TRUE(side.rx.setFlowControl({side.peer, side.own, p_blockSize, p_stMin}));
        }
    }

    Side& side(std::size_t p_index) { return m_sides[p_index]; }

    std::optional<TransferId> send(std::size_t p_from, const Bytes& p_message) {
        Side& side = m_sides[p_from];
        Sender::Started started = side.tx.start(side.own, side.peer, p_message, m_now);
        take(p_from, std::move(started.actions));
        return started.id;
    }

    // Runs until nothing is left to write and no machine has a deadline.
    void run() {
        for (std::size_t steps = 0; steps < 100000; ++steps) {
            if (!m_pending.empty()) {
                const auto [from, outgoing] = m_pending.front();
                m_pending.pop_front();
                m_sides[from].wrote.emplace_back(m_now, outgoing.frame);
                if (outgoing.transfer != 0) {
                    take(from, m_sides[from].tx.written(outgoing.transfer, true, m_now));
                }
                Side& other = m_sides[1 - from];
                take(1 - from, other.rx.onFrame(outgoing.frame, m_now));
                take(1 - from, other.tx.onFrame(outgoing.frame, m_now));
                continue;
            }
            std::optional<TimePoint> next;
            for (Side& side : m_sides) {
                for (const std::optional<TimePoint> deadline : {side.rx.deadline(), side.tx.deadline()}) {
                    if (deadline && (!next || *deadline < *next)) {
                        next = deadline;
                    }
                }
            }
            if (!next) {
                return;
            }
            m_now = std::max(m_now, *next);
            for (std::size_t index = 0; index < 2; ++index) {
                take(index, m_sides[index].rx.onTime(m_now));
                take(index, m_sides[index].tx.onTime(m_now));
            }
        }
        ADD_FAILURE() << "the bus never came to rest";
    }

    TimePoint now() const { return m_now; }

private:
    void take(std::size_t p_index, Actions&& p_actions) {
        Side& side = m_sides[p_index];
        for (const Outgoing& outgoing : p_actions.send) {
            m_pending.emplace_back(p_index, outgoing);
        }
        side.delivered.insert(side.delivered.end(), p_actions.deliver.begin(), p_actions.deliver.end());
        side.firstFrames.insert(side.firstFrames.end(), p_actions.firstFrames.begin(),
                                p_actions.firstFrames.end());
        side.errors.insert(side.errors.end(), p_actions.errors.begin(), p_actions.errors.end());
        side.outcomes.insert(side.outcomes.end(), p_actions.transfers.begin(), p_actions.transfers.end());
    }

    std::array<Side, 2> m_sides;
    std::deque<std::pair<std::size_t, Outgoing>> m_pending;
    TimePoint m_now{START};
};

struct Trip {
    std::size_t size;
    std::size_t from; // 0: tester to engine, 1: engine to tester
    std::uint8_t blockSize;
    std::uint8_t stMin;
    bool extended;
};

std::string nameOf(const Trip& p_trip) {
    return std::to_string(p_trip.size) + (p_trip.from == 0 ? "BytesToTheEngine" : "BytesFromTheEngine") +
           "Bs" + std::to_string(p_trip.blockSize) + "StMin" + std::to_string(p_trip.stMin) +
           (p_trip.extended ? "Extended" : "");
}

void PrintTo(const Trip& p_trip, std::ostream* p_out) {
    *p_out << nameOf(p_trip);
}

class IsoTpRoundTrip : public ::testing::TestWithParam<Trip> {};

TEST_P(IsoTpRoundTrip, TheMessageArrivesWholeThroughTheReceiversFlowControl) {
    const Trip& trip = GetParam();
    Bus bus(trip.blockSize, trip.stMin, trip.extended);
    const Bytes message = counting(trip.size);
    const std::optional<TransferId> id = bus.send(trip.from, message);
    ASSERT_TRUE(id);
    bus.run();

    Side& sender = bus.side(trip.from);
    Side& receiver = bus.side(1 - trip.from);
    EXPECT_EQ(sender.outcomes,
              (std::vector<TransferOutcome>{{*id, TransferResult::Completed, TransmitFailure::None}}));
    ASSERT_EQ(receiver.delivered.size(), 1u);
    EXPECT_EQ(receiver.delivered[0].data, message);
    EXPECT_EQ(receiver.delivered[0].from, sender.own);
    EXPECT_TRUE(receiver.errors.empty());

    const std::size_t single = singleFrameCapacity(trip.extended);
    const std::size_t offset = trip.extended ? 1 : 0;
    std::size_t flowControls = 0;
    for (const auto& [time, written] : receiver.wrote) {
        EXPECT_EQ(written.bytes[offset] >> 4, PCI_FLOW);
        ++flowControls;
    }
    std::size_t consecutives = 0;
    std::optional<TimePoint> previous;
    for (const auto& [time, written] : sender.wrote) {
        EXPECT_EQ(written.length, 8u) << "padded";
        if (trip.extended) {
            EXPECT_EQ(written.bytes[0], sender.own.extension);
        }
        if (written.bytes[offset] >> 4 == PCI_CONSECUTIVE) {
            ++consecutives;
            EXPECT_EQ(written.bytes[offset] & 0x0F, consecutives % 16)
                << "sequence numbers count 1 .. 15, 0, 1 ..";
            if (previous) {
                EXPECT_GE(time - *previous, separationTime(trip.stMin)) << "frame " << consecutives;
            }
            previous = time;
        }
    }
    if (trip.size <= single) {
        EXPECT_EQ(sender.wrote.size(), 1u);
        EXPECT_EQ(flowControls, 0u);
        EXPECT_TRUE(receiver.firstFrames.empty());
    } else {
        const std::size_t expected = (trip.size - (single - 1) + (7 - offset) - 1) / (7 - offset);
        EXPECT_EQ(consecutives, expected);
        const std::size_t blocks =
            trip.blockSize == 0 ? 1 : (consecutives + trip.blockSize - 1) / trip.blockSize;
        EXPECT_EQ(flowControls, blocks);
        EXPECT_EQ(receiver.firstFrames, (std::vector<FirstFrame>{{sender.own, trip.size, START}}));
    }
}

std::vector<Trip> trips() {
    std::vector<Trip> all;
    for (const std::size_t size : {1u, 7u, 8u, 62u, 63u, 4000u, 4095u}) {
        for (const std::size_t from : {0u, 1u}) {
            all.push_back({size, from, 0, 0, false});
        }
    }
    // Block sizes and STmin of both sides' tables, and the extended address.
    for (const std::size_t from : {0u, 1u}) {
        all.push_back({63, from, 1, 0, false});
        all.push_back({300, from, 8, 5, false});
        all.push_back({300, from, 0xFF, 0xF3, false});
        all.push_back({4095, from, 15, 0x7F, false});
        all.push_back({6, from, 0, 0, true});
        all.push_back({7, from, 0, 0, true});
        all.push_back({4095, from, 4, 2, true});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Sizes, IsoTpRoundTrip, ::testing::ValuesIn(trips()),
                         [](const auto& p_info) { return nameOf(p_info.param); });

TEST(IsoTpRoundTrip, BothWaysAtOnceOnOnePairOfIdentifiers) {
    Bus bus(2, 1, false);
    const Bytes request = counting(100);
    const Bytes answer(4000, 0x62);
    ASSERT_TRUE(bus.send(0, request));
    ASSERT_TRUE(bus.send(1, answer));
    bus.run();
    ASSERT_EQ(bus.side(1).delivered.size(), 1u);
    EXPECT_EQ(bus.side(1).delivered[0].data, request);
    ASSERT_EQ(bus.side(0).delivered.size(), 1u);
    EXPECT_EQ(bus.side(0).delivered[0].data, answer);
    EXPECT_EQ(bus.side(0).outcomes.size(), 1u);
    EXPECT_EQ(bus.side(1).outcomes.size(), 1u);
}

} // namespace
