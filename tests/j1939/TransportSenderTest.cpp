// The sending side of the transport protocol, against receivers played by hand with made-up times, and
// against the receiving side of this folder.
#include "J1939Test.h"

#include "adapter/j1939/TransportReceiver.h"
#include "adapter/j1939/TransportSender.h"

#include <string>

using namespace j1939test;

namespace {

constexpr std::uint8_t US = 0xF9;
constexpr std::uint8_t TOOL = 0x21;

Message message(std::size_t p_size, std::uint8_t p_destination, std::uint32_t p_pgn = 0xEF00) {
    Message out;
    out.priority = 6;
    out.pgn = p_pgn;
    out.source = US;
    out.destination = p_destination;
    out.data = counting(p_size);
    return out;
}

class SenderRun : public ::testing::Test {
protected:
    std::optional<TransferId> start(const Message& p_message, bool p_broadcast = false,
                                    milliseconds p_spacing = TransportSender::BAM_SPACING) {
        TransportSender::Started started = m_tx.start(p_message, p_broadcast, m_now, p_spacing);
        collect(std::move(started.actions));
        return started.id;
    }
    void feed(const Frame& p_frame) { collect(m_tx.onFrame(p_frame, m_now)); }
    // Time passes; the machine is called at each deadline on the way (a packet due at once is written
    // at once), as the link's thread would.
    void wait(milliseconds p_by) {
        const TimePoint target = m_now + p_by;
        while (m_tx.deadline() && *m_tx.deadline() <= target) {
            m_now = std::max(m_now, *m_tx.deadline());
            collect(m_tx.onTime(m_now));
        }
        m_now = target;
    }
    void collect(Actions&& p_actions) {
        for (const Frame& frame : p_actions.send) {
            m_sent.push_back(frame);
            m_sentAt.push_back(m_now);
        }
        m_outcomes.insert(m_outcomes.end(), p_actions.transfers.begin(), p_actions.transfers.end());
        EXPECT_TRUE(p_actions.deliver.empty());
    }

    TransportSender m_tx;
    TimePoint m_now{START};
    std::vector<Frame> m_sent;
    std::vector<TimePoint> m_sentAt;
    std::vector<TransferOutcome> m_outcomes;
};

TEST_F(SenderRun, ABamAnnouncesThenSpacesItsPacketsAndPadsTheLast) {
    const Message sent = message(20, 255, 0xFEE1);
    const std::optional<TransferId> id = start(sent);
    ASSERT_TRUE(id);
    wait(milliseconds(1000));
    const std::vector<Frame> expected{
        cm(US, 255, {0x20, 20, 0, 3, 0xFF, 0xE1, 0xFE, 0x00}, 6),
        dt(US, 255, 1, sent.data, 6),
        dt(US, 255, 2, sent.data, 6),
        dt(US, 255, 3, sent.data, 6),
    };
    ASSERT_EQ(m_sent, expected);
    EXPECT_EQ(m_sent[3].bytes[7], 0xFF) << "the last packet is padded";
    for (std::size_t i = 1; i < m_sentAt.size(); ++i) {
        EXPECT_EQ(m_sentAt[i] - m_sentAt[i - 1], TransportSender::BAM_SPACING);
    }
    EXPECT_EQ(m_outcomes, (std::vector<TransferOutcome>{{*id, TransferResult::Completed, AbortReason::Unspecified}}));
    EXPECT_EQ(m_tx.transferCount(), 0u);
}

// The spacing a BAM is given, kept within J1939-21's 50 to 200 ms; a connected transfer ignores it.
TEST_F(SenderRun, ABamsPacketsFollowItsOwnSpacingWithinJ1939Bounds) {
    const std::pair<milliseconds, milliseconds> cases[] = {{milliseconds(120), milliseconds(120)},
                                                           {milliseconds(0), milliseconds(50)},
                                                           {milliseconds(49), milliseconds(50)},
                                                           {milliseconds(200), milliseconds(200)},
                                                           {milliseconds(5000), milliseconds(200)}};
    for (const auto& [asked, spacing] : cases) {
        m_sent.clear();
        m_sentAt.clear();
        ASSERT_TRUE(start(message(20, 255), false, asked));
        wait(milliseconds(1000));
        ASSERT_EQ(m_sent.size(), 4u) << asked.count();
        for (std::size_t i = 1; i < m_sentAt.size(); ++i) {
            EXPECT_EQ(m_sentAt[i] - m_sentAt[i - 1], spacing) << asked.count() << ", packet " << i;
        }
    }
    // Two BAMs from different sources at once, each at its own spacing.
    m_sent.clear();
    m_sentAt.clear();
    Message other = message(20, 255);
    other.source = TOOL;
    ASSERT_TRUE(start(message(20, 255), false, milliseconds(150)));
    ASSERT_TRUE(start(other, false, milliseconds(60)));
    wait(milliseconds(1000));
    std::vector<TimePoint> ours;
    std::vector<TimePoint> theirs;
    for (std::size_t i = 0; i < m_sent.size(); ++i) {
        (m_sent[i].source == US ? ours : theirs).push_back(m_sentAt[i]);
    }
    ASSERT_EQ(ours.size(), 4u);
    ASSERT_EQ(theirs.size(), 4u);
    EXPECT_EQ(ours[3] - ours[0], 3 * milliseconds(150));
    EXPECT_EQ(theirs[3] - theirs[0], 3 * milliseconds(60));
}

TEST_F(SenderRun, ASpecificDestinationWithTheBroadcastFlagStillGoesAsBam) {
    start(message(9, TOOL), true);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].destination, 255);
    EXPECT_EQ(m_sent[0].bytes[0], 0x20);
}

TEST_F(SenderRun, SizesOutsideNineTo1785BytesAreRefused) {
    EXPECT_FALSE(start(message(8, 255)));
    EXPECT_FALSE(start(message(1786, TOOL)));
    Message fromNowhere = message(9, TOOL);
    fromNowhere.source = 254;
    EXPECT_FALSE(start(fromNowhere));
    EXPECT_TRUE(m_sent.empty());
    ASSERT_TRUE(start(message(1785, TOOL)));
    EXPECT_EQ(m_sent.back(), cm(US, TOOL, {0x10, 0xF9, 6, 255, 0xFF, 0x00, 0xEF, 0x00}, 6));
}

TEST_F(SenderRun, ATransferSendsWhatEachCtsAsksOnePacketAtATimeAndEndsAtTheAcknowledgement) {
    const Message sent = message(30, TOOL); // 5 packets
    const std::optional<TransferId> id = start(sent);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0], cm(US, TOOL, {0x10, 30, 0, 5, 0xFF, 0x00, 0xEF, 0x00}, 6));

    feed(cm(TOOL, US, {0x11, 3, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    ASSERT_EQ(m_sent.size(), 2u) << "one packet a call: single frames go out between";
    EXPECT_EQ(m_tx.deadline(), m_now) << "the next is due as soon as this one is written";
    wait(milliseconds(0));
    ASSERT_EQ(m_sent.size(), 4u);
    EXPECT_EQ(m_sent[3], dt(US, TOOL, 3, sent.data, 6));
    EXPECT_EQ(m_tx.deadline(), m_now + TransportSender::T3);

    feed(cm(TOOL, US, {0x11, 2, 4, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    wait(milliseconds(0));
    ASSERT_EQ(m_sent.size(), 6u);
    EXPECT_EQ(m_sent[5], dt(US, TOOL, 5, sent.data, 6));
    EXPECT_TRUE(m_outcomes.empty());
    feed(cm(TOOL, US, {0x13, 30, 0, 5, 0xFF, 0x00, 0xEF, 0x00}));
    EXPECT_EQ(m_outcomes, (std::vector<TransferOutcome>{{*id, TransferResult::Completed, AbortReason::Unspecified}}));
    EXPECT_EQ(m_sent.size(), 6u);
}

// Receivers that misbehave, each against a 3-packet transfer: what we write after the RTS (control
// byte and first field), the outcome and when it comes, counted from the RTS.
struct HostileReceiver {
    std::string name;
    std::vector<std::pair<int, Frame>> script; // at ms after the RTS, the receiver writes the frame
    std::vector<std::pair<std::uint8_t, std::uint8_t>> written;
    TransferResult result;
    AbortReason reason;
    int endsAtMs;
};

const Frame CTS_ALL = cm(TOOL, US, {0x11, 3, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00});
const Frame CTS_ONE = cm(TOOL, US, {0x11, 1, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00});
const Frame CTS_FROM_2 = cm(TOOL, US, {0x11, 2, 2, 0xFF, 0xFF, 0x00, 0xEF, 0x00});
const Frame CTS_HOLD = cm(TOOL, US, {0x11, 0, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00});
const Frame CTS_BEYOND = cm(TOOL, US, {0x11, 1, 4, 0xFF, 0xFF, 0x00, 0xEF, 0x00});
const Frame ACK = cm(TOOL, US, {0x13, 18, 0, 3, 0xFF, 0x00, 0xEF, 0x00});
const Frame ABORT_BUSY = cm(TOOL, US, {0xFF, 1, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00});
const Frame ACK_OTHER_GROUP = cm(TOOL, US, {0x13, 18, 0, 3, 0xFF, 0x00, 0xEE, 0x00});
constexpr std::uint8_t DT = 0; // a TP.DT, by its sequence number in the first field

class HostileReceivers : public SenderRun, public ::testing::WithParamInterface<HostileReceiver> {};

TEST_P(HostileReceivers, EndTheTransferAsJ1939Says) {
    const TimePoint began = m_now;
    const std::optional<TransferId> id = start(message(18, TOOL));
    ASSERT_TRUE(id);
    for (const auto& [at, frame] : GetParam().script) {
        if (began + milliseconds(at) > m_now) {
            wait(std::chrono::duration_cast<milliseconds>(began + milliseconds(at) - m_now));
        }
        feed(frame);
    }
    TimePoint ended{};
    while (m_outcomes.empty() && m_tx.deadline()) {
        m_now = std::max(m_now, *m_tx.deadline());
        collect(m_tx.onTime(m_now));
    }
    ended = m_now;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> written;
    for (std::size_t i = 1; i < m_sent.size(); ++i) {
        const bool packet = m_sent[i].pgn == 0xEB00;
        written.emplace_back(packet ? DT : m_sent[i].bytes[0], m_sent[i].bytes[packet ? 0 : 1]);
    }
    EXPECT_EQ(written, GetParam().written);
    ASSERT_EQ(m_outcomes.size(), 1u);
    EXPECT_EQ(m_outcomes[0], (TransferOutcome{*id, GetParam().result, GetParam().reason}));
    EXPECT_EQ(ended - began, milliseconds(GetParam().endsAtMs));
    EXPECT_EQ(m_tx.transferCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rts, HostileReceivers,
    ::testing::Values(
        HostileReceiver{"Silent", {}, {{0xFF, 3}}, TransferResult::TimedOut, AbortReason::Timeout, 1250},
        HostileReceiver{"SilentAfterThePackets",
                        {{100, CTS_ALL}},
                        {{DT, 1}, {DT, 2}, {DT, 3}, {0xFF, 3}},
                        TransferResult::TimedOut,
                        AbortReason::Timeout,
                        1350},
        HostileReceiver{"Aborts", {{100, ABORT_BUSY}}, {}, TransferResult::Aborted, AbortReason::AlreadyInSession, 100},
        HostileReceiver{"HoldsThenGoesOn",
                        {{100, CTS_HOLD}, {1100, CTS_ALL}, {1200, ACK}},
                        {{DT, 1}, {DT, 2}, {DT, 3}},
                        TransferResult::Completed,
                        AbortReason::Unspecified,
                        1200},
        HostileReceiver{"HoldsTooLong", {{100, CTS_HOLD}}, {{0xFF, 3}}, TransferResult::TimedOut, AbortReason::Timeout,
                        1150},
        HostileReceiver{"AsksAgainForAMissingPacket",
                        {{100, CTS_ALL}, {200, CTS_FROM_2}, {300, ACK}},
                        {{DT, 1}, {DT, 2}, {DT, 3}, {DT, 2}, {DT, 3}},
                        TransferResult::Completed,
                        AbortReason::Unspecified,
                        300},
        HostileReceiver{"AsksBeyondTheMessage",
                        {{100, CTS_BEYOND}},
                        {{0xFF, 7}},
                        TransferResult::Aborted,
                        AbortReason::BadSequence,
                        100},
        // A second CTS while the window of the first is still being sent (the packets are written one
        // a call: the second CTS comes before the caller asked for the next).
        HostileReceiver{"CtsDuringTheWindow",
                        {{100, CTS_ALL}, {100, CTS_ONE}},
                        {{DT, 1}, {0xFF, 4}},
                        TransferResult::Aborted,
                        AbortReason::CtsDuringTransfer,
                        100},
        HostileReceiver{"AcknowledgesAnotherGroup",
                        {{100, CTS_ALL}, {200, ACK_OTHER_GROUP}},
                        {{DT, 1}, {DT, 2}, {DT, 3}, {0xFF, 3}},
                        TransferResult::TimedOut,
                        AbortReason::Timeout,
                        1350}),
    [](const auto& p_info) { return p_info.param.name; });

TEST_F(SenderRun, TransfersFromOneSourceToOneDestinationTakeTurnsOthersRunAtOnce) {
    const std::optional<TransferId> first = start(message(9, 255));
    const std::optional<TransferId> second = start(message(9, 255));
    const std::optional<TransferId> other = start(message(9, TOOL));
    ASSERT_TRUE(first && second && other);
    ASSERT_EQ(m_sent.size(), 2u) << "the second BAM waits: a receiver would take it for a replacement";
    EXPECT_EQ(m_sent[1].bytes[0], 0x10);
    wait(milliseconds(100));
    ASSERT_EQ(m_outcomes.size(), 1u);
    EXPECT_EQ(m_outcomes[0].id, *first);
    EXPECT_EQ(m_sent.back().bytes[0], 0x20) << "the second BAM begins as the first ends";
    const Actions cancelled = m_tx.cancel(*other, m_now);
    ASSERT_EQ(cancelled.send.size(), 1u);
    EXPECT_EQ(cancelled.send[0], cm(US, TOOL, {0xFF, 255, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    EXPECT_EQ(cancelled.transfers,
              (std::vector<TransferOutcome>{{*other, TransferResult::Cancelled, AbortReason::Unspecified}}));
    wait(milliseconds(100));
    EXPECT_EQ(m_outcomes.back().id, *second);
    EXPECT_EQ(m_tx.transferCount(), 0u);
}

TEST(TransportBothSides, TheLargestMessagesArriveWholeEitherWay) {
    for (const bool broadcast : {true, false}) {
        TransportSender tx;
        TransportReceiver rx;
        rx.setHeld(TOOL, true);
        TimePoint now = START;
        Message sent = message(1785, broadcast ? 255 : TOOL);
        std::vector<Message> delivered;
        std::vector<TransferOutcome> outcomes;
        std::vector<Frame> wire;
        const auto take = [&](Actions&& p_actions) {
            wire.insert(wire.end(), p_actions.send.begin(), p_actions.send.end());
            delivered.insert(delivered.end(), p_actions.deliver.begin(), p_actions.deliver.end());
            outcomes.insert(outcomes.end(), p_actions.transfers.begin(), p_actions.transfers.end());
        };
        take(std::move(tx.start(sent, false, now).actions));
        while (outcomes.empty()) {
            // Every frame on the wire reaches both sides (each takes only what is its own).
            while (!wire.empty()) {
                const Frame frame = wire.front();
                wire.erase(wire.begin());
                take(rx.onFrame(frame, now));
                take(tx.onFrame(frame, now));
            }
            if (!outcomes.empty()) {
                break;
            }
            const std::optional<TimePoint> next = tx.deadline();
            ASSERT_TRUE(next);
            now = std::max(now, *next);
            take(tx.onTime(now));
        }
        while (!wire.empty()) {
            take(rx.onFrame(wire.front(), now));
            wire.erase(wire.begin());
        }
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, TransferResult::Completed);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].data, sent.data);
        EXPECT_EQ(delivered[0].pgn, sent.pgn);
        EXPECT_EQ(rx.sessionCount(), 0u);
        if (broadcast) {
            EXPECT_EQ(now - START, 255 * TransportSender::BAM_SPACING);
        }
    }
}

} // namespace
