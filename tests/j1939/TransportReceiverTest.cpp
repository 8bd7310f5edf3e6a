// The receiving side of the transport protocol, driven with frames written out byte by byte after
// J1939-21 and with made-up times.
#include "J1939Test.h"

#include "adapter/j1939/TransportReceiver.h"

#include <string>

using namespace j1939test;

namespace {

constexpr std::uint8_t ENGINE = 0x00;
constexpr std::uint8_t BRAKES = 0x0B;
constexpr std::uint8_t US = 0xF9; // an address a client of ours holds
const Bytes DM1{0x04, 0xFF, 0x6E, 0x00, 0x03, 0x01, 0x64, 0x00, 0x04, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};

// The BAM of a DM1 (PGN 0xFECA) of 14 bytes in two packets.
const Frame DM1_BAM = cm(ENGINE, 255, {0x20, 14, 0, 2, 0xFF, 0xCA, 0xFE, 0x00}, 6);

class ReceiverRun : public ::testing::Test {
protected:
    ReceiverRun() { m_rx.setHeld(US, true); }

    void feed(const Frame& p_frame) { collect(m_rx.onFrame(p_frame, m_now)); }
    // Time passes; the machine is called at each deadline on the way, as the link's thread would.
    void wait(milliseconds p_by) {
        const TimePoint target = m_now + p_by;
        while (m_rx.deadline() && *m_rx.deadline() <= target) {
            m_now = std::max(m_now, *m_rx.deadline());
            collect(m_rx.onTime(m_now));
        }
        m_now = target;
    }
    void collect(Actions&& p_actions) {
        m_sent.insert(m_sent.end(), p_actions.send.begin(), p_actions.send.end());
        m_delivered.insert(m_delivered.end(), p_actions.deliver.begin(), p_actions.deliver.end());
        EXPECT_TRUE(p_actions.transfers.empty());
        EXPECT_TRUE(p_actions.claims.empty());
    }
    // An RTS from the engine to us for a message of p_size bytes of PGN 0xFEEC, p_perCts packets a CTS.
    void rts(std::size_t p_size, std::uint8_t p_perCts = 0xFF) {
        const auto packets = static_cast<std::uint8_t>((p_size + 6) / 7);
        feed(cm(ENGINE, US,
                {0x10, static_cast<std::uint8_t>(p_size), static_cast<std::uint8_t>(p_size >> 8), packets, p_perCts,
                 0xEC, 0xFE, 0x00},
                6));
    }

    TransportReceiver m_rx;
    TimePoint m_now{START};
    std::vector<Frame> m_sent;
    std::vector<Message> m_delivered;
};

TEST_F(ReceiverRun, ABamIsDeliveredWholeWithTheAnnouncersHeaderAndItsLastPacketsTime) {
    EXPECT_TRUE(TransportReceiver::takes(DM1_BAM));
    feed(DM1_BAM);
    wait(milliseconds(50));
    feed(dt(ENGINE, 255, 1, DM1));
    wait(milliseconds(50));
    const TimePoint last = m_now;
    feed(dt(ENGINE, 255, 2, DM1));

    ASSERT_EQ(m_delivered.size(), 1u);
    const Message& message = m_delivered[0];
    EXPECT_EQ(message.pgn, 0xFECAu);
    EXPECT_EQ(message.priority, 6);
    EXPECT_EQ(message.source, ENGINE);
    EXPECT_EQ(message.destination, 255);
    EXPECT_EQ(message.data, DM1); // exactly the 14 announced bytes, no padding
    EXPECT_EQ(message.time, last);
    EXPECT_TRUE(m_sent.empty()) << "a broadcast is never answered";
    EXPECT_EQ(m_rx.sessionCount(), 0u);
    EXPECT_FALSE(m_rx.deadline());
}

// Broadcasts that must deliver nothing, each against the packet sequence 1, 2, 3 of a 20-byte BAM.
struct HostileBam {
    std::string name;
    std::vector<std::uint8_t> sequence; // packets sent, in order; 0 stands for a wait of p_wait
    milliseconds wait;
};

class HostileBroadcast : public ReceiverRun, public ::testing::WithParamInterface<HostileBam> {};

TEST_P(HostileBroadcast, DeliversNothingAndHoldsNothing) {
    const Bytes message = counting(20);
    feed(cm(BRAKES, 255, {0x20, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}));
    for (const std::uint8_t step : GetParam().sequence) {
        if (step == 0) {
            wait(GetParam().wait);
        } else {
            feed(dt(BRAKES, 255, step, message));
        }
    }
    wait(milliseconds(2000));
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(m_rx.sessionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bam, HostileBroadcast,
    ::testing::Values(HostileBam{"MissingPacket", {1, 3}, {}}, HostileBam{"OutOfSequence", {1, 3, 2}, {}},
                      HostileBam{"RepeatedPacket", {1, 1, 2, 3}, {}},
                      HostileBam{"LatePacket", {1, 0, 2, 3}, milliseconds(751)},
                      HostileBam{"LateFirstPacket", {0, 1, 2, 3}, milliseconds(751)},
                      HostileBam{"NeverFinished", {1, 2}, {}}),
    [](const auto& p_info) { return p_info.param.name; });

TEST_F(ReceiverRun, APacketJustWithinT1StillCounts) {
    const Bytes message = counting(20);
    feed(cm(BRAKES, 255, {0x20, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}));
    wait(milliseconds(749));
    feed(dt(BRAKES, 255, 1, message));
    wait(milliseconds(749));
    feed(dt(BRAKES, 255, 2, message));
    wait(milliseconds(749));
    feed(dt(BRAKES, 255, 3, message));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].data, message);
}

// The link may take a late packet before it calls the timer: the session has ended all the same.
TEST_F(ReceiverRun, APacketPastItsDeadlineFindsTheSessionEndedBeforeTheTimersCall) {
    const Bytes message = counting(20);
    feed(cm(BRAKES, 255, {0x20, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}));
    feed(dt(BRAKES, 255, 1, message));
    m_now += milliseconds(751); // no onTime call between
    feed(dt(BRAKES, 255, 2, message));
    feed(dt(BRAKES, 255, 3, message));
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_TRUE(m_sent.empty());

    const Bytes transfer = counting(18);
    rts(transfer.size());
    feed(dt(ENGINE, US, 1, transfer));
    m_now += milliseconds(751);
    feed(dt(ENGINE, US, 2, transfer));
    feed(dt(ENGINE, US, 3, transfer));
    EXPECT_TRUE(m_delivered.empty());
    ASSERT_EQ(m_sent.size(), 2u); // the CTS, then the abort for the timeout
    EXPECT_EQ(m_sent[1].bytes[0], 0xFF);
    EXPECT_EQ(m_sent[1].bytes[1], 3);
    EXPECT_EQ(m_rx.sessionCount(), 0u);
}

TEST_F(ReceiverRun, AnnouncementsThatDoNotAddUpAreIgnored) {
    feed(cm(BRAKES, 255, {0x20, 20, 0, 4, 0xFF, 0x00, 0xFE, 0x00}));   // 20 bytes are 3 packets
    feed(cm(BRAKES, 255, {0x20, 0xFA, 6, 0xFF, 0xFF, 0x00, 0xFE, 0x00})); // 1786 bytes
    feed(cm(BRAKES, 0x21, {0x20, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}));  // a BAM is to 255
    EXPECT_EQ(m_rx.sessionCount(), 0u);
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(ReceiverRun, SendersInterleaveAndANewAnnouncementReplacesAnUnfinishedOne) {
    const Bytes first = counting(20);
    const Bytes second(30, 0x5A);
    feed(DM1_BAM);
    feed(cm(BRAKES, 255, {0x20, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}));
    feed(dt(BRAKES, 255, 1, first));
    feed(dt(ENGINE, 255, 1, DM1));
    // The brakes start over with another message before finishing the first.
    feed(cm(BRAKES, 255, {0x20, 30, 0, 5, 0xFF, 0x01, 0xFE, 0x00}));
    feed(dt(BRAKES, 255, 2, first)); // belongs to the replaced broadcast: out of sequence for the new one
    feed(dt(ENGINE, 255, 2, DM1));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].data, DM1);

    feed(cm(BRAKES, 255, {0x20, 30, 0, 5, 0xFF, 0x01, 0xFE, 0x00}));
    for (std::uint8_t packet = 1; packet <= 5; ++packet) {
        feed(dt(BRAKES, 255, packet, second));
    }
    ASSERT_EQ(m_delivered.size(), 2u);
    EXPECT_EQ(m_delivered[1].pgn, 0xFE01u);
    EXPECT_EQ(m_delivered[1].data, second);
}

TEST_F(ReceiverRun, ABroadcastAndATransferFromOneSenderRunSideBySide) {
    const Bytes vin{'1', 'M', '2', 'A', 'X', '0', '7', 'C', '5', 'J', 'M', '0', '1', '2', '3', '4', '5', '*'};
    feed(DM1_BAM);
    rts(vin.size());
    feed(dt(ENGINE, 255, 1, DM1));
    feed(dt(ENGINE, US, 1, vin));
    feed(dt(ENGINE, US, 2, vin));
    feed(dt(ENGINE, 255, 2, DM1));
    feed(dt(ENGINE, US, 3, vin));
    ASSERT_EQ(m_delivered.size(), 2u);
    EXPECT_EQ(m_delivered[0].data, DM1);
    EXPECT_EQ(m_delivered[1].data, vin);
    EXPECT_EQ(m_delivered[1].destination, US);
}

TEST_F(ReceiverRun, ATransferIsAskedForWholeAndAcknowledgedWithSizePacketsAndGroup) {
    const Bytes vin = counting(18);
    rts(vin.size());
    ASSERT_EQ(m_sent.size(), 1u);
    // CTS: 3 packets (all: the RTS allowed 255) from packet 1, group 0xFEEC; from us to the sender.
    EXPECT_EQ(m_sent[0], cm(US, ENGINE, {0x11, 3, 1, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
    for (std::uint8_t packet = 1; packet <= 3; ++packet) {
        wait(milliseconds(10));
        feed(dt(ENGINE, US, packet, vin));
    }
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_sent[1], cm(US, ENGINE, {0x13, 18, 0, 3, 0xFF, 0xEC, 0xFE, 0x00}));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].data, vin);
    EXPECT_EQ(m_delivered[0].priority, 6);
    EXPECT_EQ(m_delivered[0].time, m_now);
}

TEST_F(ReceiverRun, ATransferAsksNoMorePacketsAtOnceThanTheRtsAllows) {
    const Bytes message = counting(33); // 5 packets, 2 a CTS
    rts(message.size(), 2);
    for (std::uint8_t packet = 1; packet <= 5; ++packet) {
        feed(dt(ENGINE, US, packet, message));
    }
    const std::vector<Frame> expected{
        cm(US, ENGINE, {0x11, 2, 1, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}),
        cm(US, ENGINE, {0x11, 2, 3, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}),
        cm(US, ENGINE, {0x11, 1, 5, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}),
        cm(US, ENGINE, {0x13, 33, 0, 5, 0xFF, 0xEC, 0xFE, 0x00}),
    };
    EXPECT_EQ(m_sent, expected);
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].data, message);
}

TEST_F(ReceiverRun, AnRtsToAnAddressNobodyHoldsGetsNoAnswer) {
    m_rx.setHeld(US, false);
    rts(18);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(m_rx.sessionCount(), 0u);
}

// Transfers to us that go wrong: what we write back (control byte and its first field, which for an
// abort is the reason) and whether the message still arrives. Each runs against an 18-byte message in
// three packets; steps are packets (1 to 3, 9 a packet beyond the message), waits, or the sender's abort.
struct HostileRts {
    std::string name;
    std::vector<int> steps; // packet number, or -N: wait N ms, or 100: abort from the sender
    std::vector<std::pair<std::uint8_t, std::uint8_t>> answers;
    bool delivered;
};

class HostileTransfer : public ReceiverRun, public ::testing::WithParamInterface<HostileRts> {};

TEST_P(HostileTransfer, IsAnsweredAsJ1939Says) {
    const Bytes message = counting(18);
    rts(message.size());
    for (const int step : GetParam().steps) {
        if (step < 0) {
            wait(milliseconds(-step));
        } else if (step == 100) {
            feed(cm(ENGINE, US, {0xFF, 3, 0xFF, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
        } else {
            feed(dt(ENGINE, US, static_cast<std::uint8_t>(step), message));
        }
    }
    wait(milliseconds(5000));
    std::vector<std::pair<std::uint8_t, std::uint8_t>> answers;
    for (const Frame& sent : m_sent) {
        EXPECT_EQ(sent.pgn, 0xEC00u);
        EXPECT_EQ(sent.source, US);
        EXPECT_EQ(sent.destination, ENGINE);
        answers.emplace_back(sent.bytes[0], sent.bytes[1]);
    }
    EXPECT_EQ(answers, GetParam().answers);
    ASSERT_EQ(m_delivered.size(), GetParam().delivered ? 1u : 0u);
    if (GetParam().delivered) {
        EXPECT_EQ(m_delivered[0].data, message);
    }
    EXPECT_EQ(m_rx.sessionCount(), 0u);
}

constexpr std::uint8_t CTS = 0x11, ACK = 0x13, ABORT = 0xFF;

INSTANTIATE_TEST_SUITE_P(
    Rts, HostileTransfer,
    ::testing::Values(
        HostileRts{"InOrder", {1, 2, 3}, {{CTS, 3}, {ACK, 18}}, true},
        HostileRts{"AnyOrderWithinTheWindow", {2, 1, 3}, {{CTS, 3}, {ACK, 18}}, true},
        HostileRts{"RepeatedPacketIgnored", {1, 1, 2, 3}, {{CTS, 3}, {ACK, 18}}, true},
        // Packet 2 lost: asked for again from packet 2 once the window's last packet came.
        HostileRts{"MissingPacketAskedAgain", {1, 3, 2, 3}, {{CTS, 3}, {CTS, 2}, {ACK, 18}}, true},
        HostileRts{"MissingPacketTooOften", {1, 3, 3, 3}, {{CTS, 3}, {CTS, 2}, {CTS, 2}, {ABORT, 5}}, false},
        HostileRts{"PacketBeyondTheMessage", {1, 9}, {{CTS, 3}, {ABORT, 7}}, false},
        HostileRts{"SilenceAfterCtsIsT2", {-1249}, {{CTS, 3}, {ABORT, 3}}, false},
        HostileRts{"SilenceBetweenPacketsIsT1", {1, -751, 2, 3}, {{CTS, 3}, {ABORT, 3}}, false},
        HostileRts{"JustWithinT1AndT2", {-1249, 1, -749, 2, -749, 3}, {{CTS, 3}, {ACK, 18}}, true},
        HostileRts{"SenderAborts", {1, 100, 2, 3}, {{CTS, 3}}, false}),
    [](const auto& p_info) { return p_info.param.name; });

TEST_F(ReceiverRun, AnRtsThatCannotBeTakenIsAbortedWithItsReason) {
    feed(cm(ENGINE, US, {0x10, 0xFA, 6, 0xFF, 0xFF, 0xEC, 0xFE, 0x00})); // 1786 bytes
    feed(cm(ENGINE, US, {0x10, 18, 0, 2, 0xFF, 0xEC, 0xFE, 0x00}));      // 18 bytes are 3 packets
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_sent[0], cm(US, ENGINE, {0xFF, 9, 0xFF, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
    EXPECT_EQ(m_sent[1], cm(US, ENGINE, {0xFF, 255, 0xFF, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
    EXPECT_EQ(m_rx.sessionCount(), 0u);
}

TEST_F(ReceiverRun, SessionsAreBoundedAndATransferFindingNoRoomIsRefused) {
    TransportReceiver small(2);
    small.setHeld(US, true);
    EXPECT_TRUE(small.onFrame(cm(1, 255, {0x20, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}), m_now).empty());
    EXPECT_TRUE(small.onFrame(cm(2, 255, {0x20, 0xF9, 6, 255, 0xFF, 0x00, 0xFE, 0x00}), m_now).empty());
    EXPECT_EQ(small.heldBytes(), 21u + 1785u);
    EXPECT_TRUE(small.onFrame(cm(3, 255, {0x20, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}), m_now).empty());
    const Actions refused = small.onFrame(cm(4, US, {0x10, 20, 0, 3, 0xFF, 0x00, 0xFE, 0x00}), m_now);
    ASSERT_EQ(refused.send.size(), 1u);
    EXPECT_EQ(refused.send[0], cm(US, 4, {0xFF, 1, 0xFF, 0xFF, 0xFF, 0x00, 0xFE, 0x00}));
    EXPECT_EQ(small.sessionCount(), 2u);
    // Nothing is held past T1.
    EXPECT_TRUE(small.onTime(m_now + TransportReceiver::T1).empty());
    EXPECT_EQ(small.sessionCount(), 0u);
    EXPECT_EQ(small.heldBytes(), 0u);
}

} // namespace
