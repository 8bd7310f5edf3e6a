// The sending side of ISO-TP, driven with flow controls written out byte by byte after ISO 15765-2,
// reports of frames written and made-up times.
#include "IsoTpTest.h"

#include "adapter/iso15765/Sender.h"

#include <string>

using namespace isotptest;

namespace {

Frame flow(std::uint8_t p_status, std::uint8_t p_blockSize = 0, std::uint8_t p_stMin = 0) {
    return frame(FROM_ENGINE.identifier, {static_cast<std::uint8_t>(0x30 | p_status), p_blockSize, p_stMin,
                                          0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
}

class IsoTpSenderRun : public ::testing::Test {
protected:
    explicit IsoTpSenderRun(std::size_t p_maxWaits = Sender::DEFAULT_MAX_WAITS) : m_tx(4, p_maxWaits) {}

    TransferId start(const Bytes& p_message, const Address& p_to = TO_ENGINE,
                     const Address& p_from = FROM_ENGINE) {
        Sender::Started started = m_tx.start(p_to, p_from, p_message, m_now);
        EXPECT_TRUE(started.id);
        collect(std::move(started.actions));
        return started.id.value_or(0);
    }
    void feed(const Frame& p_frame) { collect(m_tx.onFrame(p_frame, m_now)); }
    // The caller writes what it was given, in order, p_writeTime each, and reports each write.
    void writeAll(microseconds p_writeTime = microseconds(0)) {
        while (m_written < m_sent.size()) {
            const Outgoing outgoing = m_sent[m_written++];
            m_now += p_writeTime;
            collect(m_tx.written(outgoing.transfer, true, m_now));
        }
    }
    // Time passes; the machine is called at each deadline on the way and what it gives is written.
    void wait(microseconds p_by, microseconds p_writeTime = microseconds(0)) {
        const TimePoint target = m_now + p_by;
        writeAll(p_writeTime);
        while (m_tx.deadline() && *m_tx.deadline() <= target) {
            m_now = std::max(m_now, *m_tx.deadline());
            collect(m_tx.onTime(m_now));
            writeAll(p_writeTime);
        }
        m_now = std::max(m_now, target);
    }
    void collect(Actions&& p_actions) {
        for (const Outgoing& sent : p_actions.send) {
            m_sent.push_back(sent);
            m_times.push_back(m_now);
        }
        m_outcomes.insert(m_outcomes.end(), p_actions.transfers.begin(), p_actions.transfers.end());
        EXPECT_TRUE(p_actions.deliver.empty() && p_actions.errors.empty() && p_actions.firstFrames.empty());
    }
    std::vector<Frame> frames() const {
        std::vector<Frame> out;
        for (const Outgoing& sent : m_sent) {
            out.push_back(sent.frame);
        }
        return out;
    }

    Sender m_tx;
    TimePoint m_now{START};
    std::vector<Outgoing> m_sent;
    std::vector<TimePoint> m_times; // when each was handed out
    std::size_t m_written{0};
    std::vector<TransferOutcome> m_outcomes;
};

TEST_F(IsoTpSenderRun, ASingleFrameIsPaddedAndCompletedOnceWritten) {
    const TransferId id = start({0x22, 0xF1, 0x90});
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0], (Outgoing{frame(0x18DA00F1, {0x03, 0x22, 0xF1, 0x90, 0xCC, 0xCC, 0xCC, 0xCC}), id}));
    EXPECT_TRUE(m_outcomes.empty()) << "not before it is written";
    writeAll();
    EXPECT_EQ(m_outcomes,
              (std::vector<TransferOutcome>{{id, TransferResult::Completed, TransmitFailure::None}}));
    EXPECT_EQ(m_tx.transferCount(), 0u);
    EXPECT_FALSE(m_tx.deadline());
}

TEST_F(IsoTpSenderRun, ASegmentedMessageWaitsForTheFlowControlThenSendsItsConsecutiveFrames) {
    const Bytes message = counting(20);
    const TransferId id = start(message);
    writeAll();
    EXPECT_EQ(m_tx.deadline(), m_now + Sender::N_BS)
        << "the flow control is awaited from the first frame's write";
    feed(flow(0x0));
    writeAll();
    const std::vector<Frame> expected{
        frame(0x18DA00F1, {0x10, 20, 1, 8, 15, 22, 29, 36}),
        frame(0x18DA00F1, {0x21, 43, 50, 57, 64, 71, 78, 85}),
        frame(0x18DA00F1, {0x22, 92, 99, 106, 113, 120, 127, 134}),
    };
    EXPECT_EQ(frames(), expected);
    EXPECT_EQ(m_outcomes,
              (std::vector<TransferOutcome>{{id, TransferResult::Completed, TransmitFailure::None}}));
}

TEST_F(IsoTpSenderRun, OneFrameOfATransferIsOutAtATime) {
    start(counting(40));
    writeAll();
    feed(flow(0x0));
    ASSERT_EQ(m_sent.size(), 2u) << "the first consecutive frame at once, the next only after its write";
    collect(m_tx.written(m_sent[1].transfer, true, m_now));
    EXPECT_EQ(m_sent.size(), 3u);
}

TEST_F(IsoTpSenderRun, TheBlockSizeOfTheFirstFlowControlHoldsForTheWholeMessage) {
    const Bytes message = counting(62); // FF + 8 CFs
    const TransferId id = start(message);
    writeAll();
    feed(flow(0x0, 2));
    writeAll();
    EXPECT_EQ(m_sent.size(), 3u) << "a block of two, then the next flow control";
    feed(flow(0x0, 2));
    writeAll();
    EXPECT_EQ(m_sent.size(), 5u);
    feed(flow(0x0, 0)); // a later block size does not change the block
    writeAll();
    EXPECT_EQ(m_sent.size(), 7u);
    EXPECT_TRUE(m_outcomes.empty());
    feed(flow(0x0, 2));
    writeAll();
    EXPECT_EQ(m_sent.size(), 9u);
    EXPECT_EQ(m_outcomes,
              (std::vector<TransferOutcome>{{id, TransferResult::Completed, TransmitFailure::None}}));
    // A flow control that nobody awaits gives nothing.
    feed(flow(0x0));
    EXPECT_EQ(m_sent.size(), 9u);
}

TEST_F(IsoTpSenderRun, AFlowControlInMidBlockIsIgnored) {
    start(counting(48));
    writeAll();
    feed(flow(0x0, 0, 10));
    feed(flow(0x0, 0, 0)); // not awaited: the first consecutive frame is out
    feed(flow(0x2));       // an overflow in mid-block too
    EXPECT_EQ(m_sent.size(), 2u);
    EXPECT_TRUE(m_outcomes.empty());
}

// A quick receiver answers the first frame, or a block's last, before the caller has reported it
// written: that flow control is kept and obeyed at the report, whatever it says.
TEST_F(IsoTpSenderRun, AFlowControlBeforeTheReportOfTheFrameAskingForItIsObeyedAtTheReport) {
    // Reports the write of the next frame handed out, and only that one.
    const auto reportNext = [&] {
        const Outgoing outgoing = m_sent[m_written++];
        collect(m_tx.written(outgoing.transfer, true, m_now));
    };
    const Bytes message = counting(20); // FF + 2 CFs
    const TransferId id = start(message);
    feed(flow(0x0, 1)); // the first frame is out, not yet reported
    EXPECT_EQ(m_sent.size(), 1u) << "nothing more before the report";
    reportNext();
    ASSERT_EQ(m_sent.size(), 2u) << "the first consecutive frame goes at the report";
    feed(flow(0x0, 1)); // the block's last (and only) frame is out, not yet reported
    EXPECT_EQ(m_sent.size(), 2u);
    reportNext();
    ASSERT_EQ(m_sent.size(), 3u);
    EXPECT_EQ(m_sent[2].frame, consecutive(TO_ENGINE.identifier, 2, message));
    reportNext();
    EXPECT_EQ(m_outcomes,
              (std::vector<TransferOutcome>{{id, TransferResult::Completed, TransmitFailure::None}}));

    // An early overflow fails the transfer at the report; no N_Bs is waited out.
    const TransferId second = start(counting(20));
    feed(flow(0x2));
    reportNext();
    ASSERT_EQ(m_outcomes.size(), 2u);
    EXPECT_EQ(m_outcomes[1], (TransferOutcome{second, TransferResult::Failed, TransmitFailure::Overflow}));
}

// STmin as the first flow control gives it: the hand-out times of the consecutive frames after each
// one's write (the write takes no made-up time here).
struct Separation {
    std::string name;
    std::uint8_t stMin;
    microseconds expected;
};

void PrintTo(const Separation& p_case, std::ostream* p_out) {
    *p_out << p_case.name;
}

class IsoTpSeparation : public IsoTpSenderRun, public ::testing::WithParamInterface<Separation> {};

TEST_P(IsoTpSeparation, SpacesConsecutiveFramesFromTheWriteOfTheOneBefore) {
    start(counting(34)); // FF + 4 CFs
    writeAll();
    feed(flow(0x0, 0, GetParam().stMin));
    wait(milliseconds(2000));
    ASSERT_EQ(m_sent.size(), 5u);
    EXPECT_EQ(m_times[1], m_times[0]) << "the first consecutive frame goes with the flow control";
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(m_times[i] - m_times[i - 1], GetParam().expected) << "frame " << i;
    }
    EXPECT_EQ(m_outcomes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(StMin, IsoTpSeparation,
                         ::testing::Values(Separation{"None", 0x00, microseconds(0)},
                                           Separation{"Milliseconds", 0x14, milliseconds(20)},
                                           Separation{"Longest", 0x7F, milliseconds(127)},
                                           Separation{"Microseconds100", 0xF1, microseconds(100)},
                                           Separation{"Microseconds900", 0xF9, microseconds(900)},
                                           Separation{"ReservedAbove127", 0x80, milliseconds(127)},
                                           Separation{"ReservedF0", 0xF0, milliseconds(127)},
                                           Separation{"ReservedFA", 0xFA, milliseconds(127)}),
                         [](const auto& p_info) { return p_info.param.name; });

TEST_F(IsoTpSenderRun, ALeastSeparationGivenAtStartHoldsWhenItIsTheLonger) {
    struct Case {
        const char* what;
        microseconds least;
        std::uint8_t stMin;
        microseconds expected;
    };
    const Case cases[] = {{"longer than the receiver's", milliseconds(20), 0x05, milliseconds(20)},
                          {"shorter than the receiver's", milliseconds(2), 0x0A, milliseconds(10)},
                          {"none", microseconds(0), 0xF5, microseconds(500)}};
    for (const Case& c : cases) {
        m_sent.clear();
        m_times.clear();
        m_written = 0;
        m_outcomes.clear();
        Sender::Started started = m_tx.start(TO_ENGINE, FROM_ENGINE, counting(20), m_now, c.least);
        ASSERT_TRUE(started.id) << c.what;
        collect(std::move(started.actions));
        writeAll();
        feed(flow(0x0, 0, c.stMin));
        wait(milliseconds(1000));
        ASSERT_EQ(m_sent.size(), 3u) << c.what;
        EXPECT_EQ(m_times[2] - m_times[1], c.expected) << c.what;
        EXPECT_EQ(m_outcomes.size(), 1u) << c.what;
    }
}

TEST_F(IsoTpSenderRun, SeparationRunsFromTheWriteAndReachesAcrossABlock) {
    start(counting(34));
    writeAll();
    const TimePoint flowAt = m_now;
    feed(flow(0x0, 2, 10));
    writeAll(milliseconds(3)); // each write takes 3 ms: CF 1 is written at +3
    EXPECT_EQ(m_tx.deadline(), flowAt + milliseconds(13));
    wait(milliseconds(10), milliseconds(3));
    ASSERT_EQ(m_sent.size(), 3u);
    EXPECT_EQ(m_times[2], flowAt + milliseconds(13));
    // CF 2 written at +16 ends the block. The next flow control comes 4 ms later: the block's first
    // frame still keeps 10 ms from CF 2's write.
    m_now += milliseconds(4);
    feed(flow(0x0, 2, 10));
    EXPECT_EQ(m_sent.size(), 3u);
    EXPECT_EQ(m_tx.deadline(), flowAt + milliseconds(26));
    wait(milliseconds(50));
    ASSERT_EQ(m_sent.size(), 5u);
    EXPECT_EQ(m_times[3], flowAt + milliseconds(26));
}

TEST_F(IsoTpSenderRun, NoFlowControlAfterABlockIsNBs) {
    const TransferId id = start(counting(34));
    writeAll();
    feed(flow(0x0, 1));
    writeAll();
    EXPECT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_tx.deadline(), m_now + Sender::N_BS);
    collect(m_tx.onTime(m_now + Sender::N_BS - microseconds(1)));
    EXPECT_TRUE(m_outcomes.empty());
    collect(m_tx.onTime(m_now + Sender::N_BS));
    EXPECT_EQ(m_outcomes,
              (std::vector<TransferOutcome>{{id, TransferResult::Failed, TransmitFailure::FlowTimedOut}}));
}

TEST_F(IsoTpSenderRun, AWaitFrameRestartsNBs) {
    const TransferId id = start(counting(20));
    writeAll();
    wait(milliseconds(900));
    feed(flow(0x1));
    EXPECT_EQ(m_tx.deadline(), m_now + Sender::N_BS);
    wait(milliseconds(900));
    feed(flow(0x0));
    writeAll();
    EXPECT_EQ(m_sent.size(), 3u);
    EXPECT_EQ(m_outcomes,
              (std::vector<TransferOutcome>{{id, TransferResult::Completed, TransmitFailure::None}}));
}

class IsoTpWaitLimit : public IsoTpSenderRun {
protected:
    IsoTpWaitLimit() : IsoTpSenderRun(2) {}
};

TEST_F(IsoTpWaitLimit, MoreWaitsInARowThanAllowedFailTheTransferAndAContinueCountsAgainFromZero) {
    const TransferId id = start(counting(48));
    writeAll();
    feed(flow(0x1));
    feed(flow(0x1));
    feed(flow(0x0, 1)); // two waits were allowed; the count starts over
    writeAll();
    feed(flow(0x1));
    feed(flow(0x1));
    EXPECT_TRUE(m_outcomes.empty());
    feed(flow(0x1));
    EXPECT_EQ(m_outcomes,
              (std::vector<TransferOutcome>{{id, TransferResult::Failed, TransmitFailure::WaitLimit}}));
    EXPECT_EQ(m_tx.transferCount(), 0u);
}

// How a transfer of 20 bytes fails: the steps after its first frame was handed out.
struct Failure {
    std::string name;
    std::vector<int>
        steps; // 0..15: a flow control of that status; -N: wait N ms; 100: write it all; 101: a write fails
    TransmitFailure reason;
};

void PrintTo(const Failure& p_case, std::ostream* p_out) {
    *p_out << p_case.name;
}

class IsoTpTransmitFailure : public IsoTpSenderRun, public ::testing::WithParamInterface<Failure> {};

TEST_P(IsoTpTransmitFailure, EndsTheTransferOnceWithItsReason) {
    const TransferId id = start(counting(20));
    for (const int step : GetParam().steps) {
        if (step < 0) {
            m_now += milliseconds(-step);
            collect(m_tx.onTime(m_now));
        } else if (step == 100) {
            writeAll();
        } else if (step == 101) {
            collect(m_tx.written(id, false, m_now));
        } else {
            feed(flow(static_cast<std::uint8_t>(step)));
        }
    }
    EXPECT_EQ(m_outcomes, (std::vector<TransferOutcome>{{id, TransferResult::Failed, GetParam().reason}}));
    EXPECT_EQ(m_tx.transferCount(), 0u);
    EXPECT_FALSE(m_tx.deadline());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsoTpTransmitFailure,
    ::testing::Values(
        Failure{"Overflow", {100, 2}, TransmitFailure::Overflow},
        Failure{"ReservedFlowStatus", {100, 3}, TransmitFailure::InvalidFlowStatus},
        Failure{"ReservedFlowStatusF", {100, 15}, TransmitFailure::InvalidFlowStatus},
        Failure{"NoFlowControlIsNBs", {100, -1000}, TransmitFailure::FlowTimedOut},
        Failure{"LateFlowControlAfterNBs", {100, -999, -1, 0}, TransmitFailure::FlowTimedOut},
        Failure{"NoFlowControlAfterAWait", {100, -999, 1, -999, -1}, TransmitFailure::FlowTimedOut},
        Failure{"FirstFrameNeverReportedIsNAs", {-1000}, TransmitFailure::WriteTimedOut},
        Failure{"ConsecutiveFrameNeverReportedIsNAs", {100, 0, -1000}, TransmitFailure::WriteTimedOut},
        Failure{"AWriteThatFailed", {101}, TransmitFailure::WriteFailed}),
    [](const auto& p_info) { return p_info.param.name; });

TEST_F(IsoTpSenderRun, TransfersToOneAddressTakeTurnsAndToOthersInterleave) {
    const Address toBrakes{physicalIdentifier(0x0B, TESTER)};
    const Address fromBrakes{physicalIdentifier(TESTER, 0x0B)};
    const TransferId first = start(counting(20));
    const TransferId second = start(counting(3));
    const TransferId brakes = start(counting(20), toBrakes, fromBrakes);
    ASSERT_EQ(m_sent.size(), 2u) << "the engine's second message waits; the brakes' first frame goes";
    EXPECT_EQ(m_sent[1].frame.identifier, toBrakes.identifier);
    writeAll();
    feed(frame(fromBrakes.identifier, {0x30, 0, 0}));
    feed(flow(0x0));
    writeAll();
    // Each first frame, each one's two consecutive frames, then the engine's single frame.
    ASSERT_EQ(m_sent.size(), 7u);
    EXPECT_EQ(m_sent[6].frame, frame(0x18DA00F1, {0x03, 1, 8, 15, 0xCC, 0xCC, 0xCC, 0xCC}));
    const std::vector<TransferOutcome> expected{{brakes, TransferResult::Completed, TransmitFailure::None},
                                                {first, TransferResult::Completed, TransmitFailure::None},
                                                {second, TransferResult::Completed, TransmitFailure::None}};
    EXPECT_EQ(m_outcomes, expected);
}

TEST_F(IsoTpSenderRun, StartRefusesWhatCannotBeSent) {
    EXPECT_FALSE(m_tx.start(TO_ENGINE, FROM_ENGINE, {}, m_now).id);
    EXPECT_FALSE(m_tx.start(TO_ENGINE, FROM_ENGINE, Bytes(4096, 1), m_now).id);
    EXPECT_TRUE(m_tx.start(TO_ENGINE, FROM_ENGINE, Bytes(4095, 1), m_now).id);
    // Another destination whose flow controls would come on the same address.
    EXPECT_FALSE(m_tx.start(Address{0x18DA0BF1}, FROM_ENGINE, Bytes(3, 1), m_now).id);
    EXPECT_TRUE(m_tx.start(TO_ENGINE, FROM_ENGINE, Bytes(3, 1), m_now).id);
    EXPECT_TRUE(m_tx.start(Address{0x18DA0BF1}, Address{0x18DAF10B}, Bytes(3, 1), m_now).id);
    EXPECT_TRUE(m_tx.start(Address{0x18DA0CF1}, Address{0x18DAF10C}, Bytes(3, 1), m_now).id);
    EXPECT_FALSE(m_tx.start(Address{0x18DA0DF1}, Address{0x18DAF10D}, Bytes(3, 1), m_now).id)
        << "four at most";
    EXPECT_EQ(m_tx.transferCount(), 4u);
}

TEST_F(IsoTpSenderRun, ACancelledTransferEndsAtOnceAndTheNextTakesItsTurn) {
    const TransferId running = start(counting(20));
    const TransferId waiting = start(counting(30));
    const TransferId last = start(counting(2));
    Actions out = m_tx.cancel(waiting, m_now);
    EXPECT_EQ(out.transfers,
              (std::vector<TransferOutcome>{{waiting, TransferResult::Cancelled, TransmitFailure::None}}));
    EXPECT_TRUE(out.send.empty());
    out = m_tx.cancel(running, m_now);
    ASSERT_EQ(out.transfers.size(), 1u);
    EXPECT_EQ(out.transfers[0], (TransferOutcome{running, TransferResult::Cancelled, TransmitFailure::None}));
    ASSERT_EQ(out.send.size(), 1u);
    EXPECT_EQ(out.send[0], (Outgoing{frame(0x18DA00F1, {0x02, 1, 8, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}), last}));
    // The cancelled transfer's frame reported late changes nothing.
    EXPECT_TRUE(m_tx.written(running, true, m_now).empty());
    EXPECT_TRUE(m_tx.cancel(running, m_now).empty());
}

TEST_F(IsoTpSenderRun, ExtendedAddressingPutsTheAddressFirstAndTakesOnlyItsOwnFlowControl) {
    const Address to{0x18DA00F1, true, 0x20};
    const Address from{0x18DAF100, true, 0x10};
    const TransferId single = start(counting(6), to, from);
    EXPECT_EQ(m_sent[0].frame, frame(0x18DA00F1, {0x20, 0x06, 1, 8, 15, 22, 29, 36}));
    writeAll();
    const TransferId segmented = start(counting(12), to, from);
    writeAll();
    EXPECT_EQ(m_sent[1].frame, frame(0x18DA00F1, {0x20, 0x10, 12, 1, 8, 15, 22, 29}));
    feed(frame(0x18DAF100, {0x11, 0x30, 0, 0})); // another node's flow control
    feed(frame(0x18DAF100, {0x30, 0, 0}));       // without the address byte
    EXPECT_EQ(m_sent.size(), 2u);
    feed(frame(0x18DAF100, {0x10, 0x30, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC}));
    writeAll();
    ASSERT_EQ(m_sent.size(), 4u);
    EXPECT_EQ(m_sent[2].frame, frame(0x18DA00F1, {0x20, 0x21, 36, 43, 50, 57, 64, 71}));
    EXPECT_EQ(m_sent[3].frame, frame(0x18DA00F1, {0x20, 0x22, 78, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
    const std::vector<TransferOutcome> expected{
        {single, TransferResult::Completed, TransmitFailure::None},
        {segmented, TransferResult::Completed, TransmitFailure::None}};
    EXPECT_EQ(m_outcomes, expected);
}

TEST_F(IsoTpSenderRun, FlowControlsOnOneIdentifierReachTheirTransfersByAddressByte) {
    // 30 30 00 00 reads as a flow control both with normal addressing and after the address byte
    // 0x30: a normal and an extended transfer cannot await flow controls on one identifier.
    const TransferId normal = start(counting(20), Address{0x18DA0BF1}, Address{0x18DAF10B});
    EXPECT_FALSE(
        m_tx.start(Address{0x18DA0CF1, true, 0x40}, Address{0x18DAF10B, true, 0x30}, counting(20), m_now).id);
    ASSERT_TRUE(m_tx.cancel(normal, m_now).transfers.size() == 1);
    // Two extended ones with their own address bytes can.
    const TransferId first =
        start(counting(20), Address{0x18DA0CF1, true, 0x40}, Address{0x18DAF10B, true, 0x30});
    const TransferId second =
        start(counting(20), Address{0x18DA0DF1, true, 0x41}, Address{0x18DAF10B, true, 0x31});
    m_written = m_sent.size() - 2;
    writeAll();
    feed(frame(0x18DAF10B, {0x31, 0x30, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC}));
    ASSERT_EQ(m_sent.size(), 4u);
    EXPECT_EQ(m_sent[3].transfer, second);
    feed(frame(0x18DAF10B, {0x30, 0x30, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC}));
    ASSERT_EQ(m_sent.size(), 5u);
    EXPECT_EQ(m_sent[4].transfer, first);
}

TEST(IsoTpSender, WithoutPaddingFramesAreAsLongAsTheirContents) {
    Sender tx(4, 10, Padding{false, 0});
    Sender::Started started = tx.start(TO_ENGINE, FROM_ENGINE, {0x3E, 0x00}, START);
    ASSERT_EQ(started.actions.send.size(), 1u);
    EXPECT_EQ(started.actions.send[0].frame, frame(0x18DA00F1, {0x02, 0x3E, 0x00}));
    EXPECT_EQ(tx.written(*started.id, true, START).transfers.size(), 1u);
    started = tx.start(TO_ENGINE, FROM_ENGINE, counting(15), START);
    EXPECT_EQ(tx.written(*started.id, true, START).send.size(), 0u);
    const Actions out = tx.onFrame(frame(FROM_ENGINE.identifier, {0x30, 0, 0}), START);
    ASSERT_EQ(out.send.size(), 1u);
    EXPECT_EQ(out.send[0].frame, frame(0x18DA00F1, {0x21, 43, 50, 57, 64, 71, 78, 85}));
    const Actions last = tx.written(*started.id, true, START);
    ASSERT_EQ(last.send.size(), 1u);
    EXPECT_EQ(last.send[0].frame, frame(0x18DA00F1, {0x22, 92, 99}));
}

} // namespace
