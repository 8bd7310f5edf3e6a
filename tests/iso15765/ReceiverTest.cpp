// The receiving side of ISO-TP, driven with frames written out byte by byte after ISO 15765-2 and with
// made-up times.
#include "IsoTpTest.h"

#include "adapter/iso15765/Receiver.h"

#include <string>
#include <variant>

using namespace isotptest;

namespace {

// The flow control a tester answers the engine with: on 0x18DA00F1, block size and STmin as given.
Receiver::FlowControl answerEngine(std::uint8_t p_blockSize = 0, std::uint8_t p_stMin = 0) {
    return {FROM_ENGINE, TO_ENGINE, p_blockSize, p_stMin};
}

class IsoTpReceiverRun : public ::testing::Test {
protected:
    IsoTpReceiverRun() { EXPECT_TRUE(m_rx.setFlowControl(answerEngine())); }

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
        for (const Outgoing& sent : p_actions.send) {
            EXPECT_EQ(sent.transfer, 0u) << "a flow control belongs to no transfer";
            m_sent.push_back(sent.frame);
        }
        m_delivered.insert(m_delivered.end(), p_actions.deliver.begin(), p_actions.deliver.end());
        m_firstFrames.insert(m_firstFrames.end(), p_actions.firstFrames.begin(), p_actions.firstFrames.end());
        m_errors.insert(m_errors.end(), p_actions.errors.begin(), p_actions.errors.end());
        EXPECT_TRUE(p_actions.transfers.empty());
    }
    void feedWhole(const Bytes& p_message, std::uint32_t p_identifier = FROM_ENGINE.identifier) {
        feed(first(p_identifier, p_message));
        for (std::size_t index = 1; 6 + (index - 1) * 7 < p_message.size(); ++index) {
            feed(consecutive(p_identifier, index, p_message));
        }
    }

    Receiver m_rx;
    TimePoint m_now{START};
    std::vector<Frame> m_sent;
    std::vector<Message> m_delivered;
    std::vector<FirstFrame> m_firstFrames;
    std::vector<ReceiveError> m_errors;
};

const Frame CONTINUE = frame(0x18DA00F1, {0x30, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});

TEST_F(IsoTpReceiverRun, AFirstFrameIsAnsweredIndicatedAndTheMessageDeliveredWholeAtItsLastFrame) {
    const Bytes message = counting(20); // FF with 6, CF 1 with 7, CF 2 with 7
    feed(first(FROM_ENGINE.identifier, message));
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0], CONTINUE);
    EXPECT_EQ(m_firstFrames, (std::vector<FirstFrame>{{FROM_ENGINE, 20, m_now}}));
    EXPECT_EQ(m_rx.heldBytes(), 20u);
    EXPECT_EQ(m_rx.deadline(), m_now + Receiver::N_CR);

    wait(milliseconds(5));
    feed(consecutive(FROM_ENGINE.identifier, 1, message));
    EXPECT_TRUE(m_delivered.empty());
    wait(milliseconds(5));
    feed(consecutive(FROM_ENGINE.identifier, 2, message));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0], (Message{FROM_ENGINE, message, m_now}));
    EXPECT_EQ(m_sent.size(), 1u);
    EXPECT_TRUE(m_errors.empty());
    EXPECT_EQ(m_rx.sessionCount(), 0u);
    EXPECT_FALSE(m_rx.deadline());
}

TEST_F(IsoTpReceiverRun, SequenceNumbersWrapFrom15To0) {
    const Bytes message = counting(200); // 28 consecutive frames: 1..15, 0, 1..12
    feed(first(FROM_ENGINE.identifier, message));
    for (std::size_t index = 1; index <= 28; ++index) {
        const Frame cf = consecutive(FROM_ENGINE.identifier, index, message);
        EXPECT_EQ(cf.bytes[0], 0x20 | (index % 16));
        feed(cf);
    }
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].data, message);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(IsoTpReceiverRun, ABlockSizeAsksForEachBlockWithTheEntrysStMin) {
    ASSERT_TRUE(m_rx.setFlowControl(answerEngine(2, 0xF5)));
    const Bytes message = counting(41); // FF 6 + 5 CFs
    feed(first(FROM_ENGINE.identifier, message));
    std::vector<std::size_t> answeredAfter;
    for (std::size_t index = 1; index <= 5; ++index) {
        const std::size_t before = m_sent.size();
        feed(consecutive(FROM_ENGINE.identifier, index, message));
        if (m_sent.size() > before) {
            answeredAfter.push_back(index);
        }
    }
    EXPECT_EQ(answeredAfter, (std::vector<std::size_t>{2, 4}))
        << "after each block of two, not after the last";
    const Frame block = frame(0x18DA00F1, {0x30, 0x02, 0xF5, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
    EXPECT_EQ(m_sent, (std::vector<Frame>{block, block, block}));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].data, message);
}

TEST_F(IsoTpReceiverRun, AFirstFrameFromASenderWithoutAnEntryIsNeitherAnsweredNorDelivered) {
    m_rx.clearFlowControl();
    feedWhole(counting(20));
    EXPECT_TRUE(m_sent.empty());
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_TRUE(m_firstFrames.empty());
    EXPECT_EQ(m_rx.sessionCount(), 0u);
    // Single frames come from anyone.
    feed(frame(0x18DAF1FE, {0x03, 0x62, 0xF1, 0x90, 0xCC, 0xCC, 0xCC, 0xCC}));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0], (Message{Address{0x18DAF1FE}, {0x62, 0xF1, 0x90}, m_now}));
}

TEST_F(IsoTpReceiverRun, SendersInterleave) {
    const Address fromBrakes{physicalIdentifier(TESTER, 0x0B)};
    ASSERT_TRUE(m_rx.setFlowControl({fromBrakes, Address{physicalIdentifier(0x0B, TESTER)}, 0, 0}));
    const Bytes engine = counting(30);
    const Bytes brakes(25, 0x5A);
    feed(first(FROM_ENGINE.identifier, engine));
    feed(first(fromBrakes.identifier, brakes));
    for (std::size_t index = 1; index <= 4; ++index) {
        feed(consecutive(FROM_ENGINE.identifier, index, engine));
        if (index <= 3) {
            feed(consecutive(fromBrakes.identifier, index, brakes));
        }
    }
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_sent[1].identifier, 0x18DA0BF1u);
    ASSERT_EQ(m_delivered.size(), 2u);
    EXPECT_EQ(m_delivered[0], (Message{fromBrakes, brakes, m_now}));
    EXPECT_EQ(m_delivered[1], (Message{FROM_ENGINE, engine, m_now}));
    EXPECT_TRUE(m_errors.empty());
}

// Receptions that go wrong, each against a 20-byte message from the engine (its first frame, then
// consecutive frames 1 and 2): what the steps leave delivered, reported and answered.
struct Wait {
    milliseconds by;
};
using Step = std::variant<Frame, std::size_t, Wait>; // a frame, a consecutive frame by index, a wait
const Bytes MESSAGE = counting(20);
const Frame FF = first(FROM_ENGINE.identifier, MESSAGE);
const std::uint32_t ID = FROM_ENGINE.identifier;

struct HostileCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<Bytes> delivered;
    std::vector<ReceiveFailure> errors;
    std::vector<Frame> answers;
};

void PrintTo(const HostileCase& p_case, std::ostream* p_out) {
    *p_out << p_case.name;
}

class IsoTpHostileReception : public IsoTpReceiverRun, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(IsoTpHostileReception, EndsAsTheStandardSays) {
    for (const Step& step : GetParam().steps) {
        if (const Frame* given = std::get_if<Frame>(&step)) {
            feed(*given);
        } else if (const std::size_t* index = std::get_if<std::size_t>(&step)) {
            feed(consecutive(ID, *index, MESSAGE));
        } else {
            wait(std::get<Wait>(step).by);
        }
    }
    wait(milliseconds(5000));
    std::vector<Bytes> delivered;
    for (const Message& message : m_delivered) {
        EXPECT_EQ(message.from, FROM_ENGINE);
        delivered.push_back(message.data);
    }
    EXPECT_EQ(delivered, GetParam().delivered);
    std::vector<ReceiveFailure> errors;
    for (const ReceiveError& error : m_errors) {
        EXPECT_EQ(error.from, FROM_ENGINE);
        errors.push_back(error.reason);
    }
    EXPECT_EQ(errors, GetParam().errors);
    EXPECT_EQ(m_sent, GetParam().answers);
    EXPECT_EQ(m_rx.sessionCount(), 0u);
    EXPECT_EQ(m_rx.heldBytes(), 0u);
}

const Frame OVERFLOW_ANSWER = frame(0x18DA00F1, {0x32, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC});
using F = ReceiveFailure;

INSTANTIATE_TEST_SUITE_P(
    Table, IsoTpHostileReception,
    ::testing::Values(
        HostileCase{"InOrder", {FF, 1u, 2u}, {MESSAGE}, {}, {CONTINUE}},
        HostileCase{"LostConsecutiveFrame", {FF, 2u}, {}, {F::WrongSequence}, {CONTINUE}},
        HostileCase{"RepeatedConsecutiveFrame", {FF, 1u, 1u, 2u}, {}, {F::WrongSequence}, {CONTINUE}},
        HostileCase{"OutOfSequence", {FF, 2u, 1u}, {}, {F::WrongSequence}, {CONTINUE}},
        HostileCase{"SilenceAfterTheFlowControlIsNCr",
                    {FF, Wait{milliseconds(1000)}, 1u, 2u},
                    {},
                    {F::TimedOut},
                    {CONTINUE}},
        HostileCase{"SilenceBetweenFramesIsNCr",
                    {FF, 1u, Wait{milliseconds(1000)}, 2u},
                    {},
                    {F::TimedOut},
                    {CONTINUE}},
        HostileCase{"JustWithinNCr",
                    {FF, Wait{milliseconds(999)}, 1u, Wait{milliseconds(999)}, 2u},
                    {MESSAGE},
                    {},
                    {CONTINUE}},
        HostileCase{"LengthThatLiesLong",
                    {frame(ID, {0x10, 100, 1, 2, 3, 4, 5, 6}), 1u, 2u},
                    {},
                    {F::TimedOut},
                    {CONTINUE}},
        // The message is complete at its announced 20 bytes: a frame more finds no session.
        HostileCase{"FrameBeyondTheMessage", {FF, 1u, 2u, 3u}, {MESSAGE}, {}, {CONTINUE}},
        HostileCase{"FirstFrameOfSevenBytes", {frame(ID, {0x10, 7, 1, 2, 3, 4, 5, 6}), 1u}, {}, {}, {}},
        HostileCase{"FirstFrameOfNoBytes", {frame(ID, {0x10, 0, 0, 0, 0, 20, 1, 2}), 1u}, {}, {}, {}},
        HostileCase{"EscapeLengthAbove4095",
                    {frame(ID, {0x10, 0, 0, 0, 0x10, 0x00, 1, 2}), 1u},
                    {},
                    {F::TooLarge},
                    {OVERFLOW_ANSWER}},
        HostileCase{"FirstFrameCutShort", {frame(ID, {0x10, 20, 1, 2, 3, 4, 5}), 1u}, {}, {}, {}},
        HostileCase{"SingleFrameOfNoBytes", {frame(ID, {0x00, 1, 2, 3, 4, 5, 6, 7})}, {}, {}, {}},
        HostileCase{"SingleFrameOfEightBytes", {frame(ID, {0x08, 1, 2, 3, 4, 5, 6, 7})}, {}, {}, {}},
        HostileCase{"SingleFrameLongerThanItsFrame", {frame(ID, {0x05, 1, 2, 3})}, {}, {}, {}},
        HostileCase{"UnpaddedSingleFrame", {frame(ID, {0x02, 0x50, 0x01})}, {{0x50, 0x01}}, {}, {}},
        HostileCase{"ConsecutiveFrameWithoutASession", {1u, 2u}, {}, {}, {}},
        HostileCase{
            "FlowControlWithoutASend", {frame(ID, {0x30, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC})}, {}, {}, {}},
        HostileCase{"ReservedPciTypes",
                    {frame(ID, {0x40, 1, 2}), frame(ID, {0x9F, 1, 2}), frame(ID, {0xF1, 1, 2})},
                    {},
                    {},
                    {}},
        HostileCase{"EmptyFrame", {frame(ID, {})}, {}, {}, {}},
        HostileCase{"SingleFrameInMidMessage",
                    {FF, 1u, frame(ID, {0x01, 0x7E})},
                    {{0x7E}},
                    {F::Interrupted},
                    {CONTINUE}},
        HostileCase{"FirstFrameInMidMessage",
                    {FF, 1u, FF, 1u, 2u},
                    {MESSAGE},
                    {F::Interrupted},
                    {CONTINUE, CONTINUE}},
        HostileCase{"ConsecutiveFrameCutShortIsIgnored",
                    {FF, 1u, frame(ID, {0x22, 1, 2}), 2u},
                    {MESSAGE},
                    {},
                    {CONTINUE}}),
    [](const auto& p_info) { return p_info.param.name; });

// The link may take a late frame before it calls the timer: the session has ended all the same.
TEST_F(IsoTpReceiverRun, AFramePastItsDeadlineFindsTheSessionEndedBeforeTheTimersCall) {
    feed(FF);
    feed(consecutive(ID, 1, MESSAGE));
    m_now += Receiver::N_CR; // no onTime call between
    feed(consecutive(ID, 2, MESSAGE));
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_EQ(m_errors, (std::vector<ReceiveError>{{FROM_ENGINE, ReceiveFailure::TimedOut}}));
    EXPECT_EQ(m_rx.sessionCount(), 0u);
}

TEST_F(IsoTpReceiverRun, SessionsAreBoundedAndAFirstFrameFindingNoRoomIsAnsweredWithOverflow) {
    Receiver small(2);
    for (std::uint8_t sender = 1; sender <= 3; ++sender) {
        ASSERT_TRUE(small.setFlowControl({Address{physicalIdentifier(TESTER, sender)},
                                          Address{physicalIdentifier(sender, TESTER)}, 0, 0}));
    }
    EXPECT_EQ(small.onFrame(first(physicalIdentifier(TESTER, 1), counting(4095)), m_now).firstFrames.size(),
              1u);
    EXPECT_EQ(small.onFrame(first(physicalIdentifier(TESTER, 2), counting(100)), m_now).firstFrames.size(),
              1u);
    EXPECT_EQ(small.heldBytes(), 4095u + 100u);
    const Actions refused = small.onFrame(first(physicalIdentifier(TESTER, 3), counting(20)), m_now);
    ASSERT_EQ(refused.send.size(), 1u);
    EXPECT_EQ(refused.send[0].frame, frame(0x18DA03F1, {0x32, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
    EXPECT_EQ(refused.errors,
              (std::vector<ReceiveError>{{Address{physicalIdentifier(TESTER, 3)}, ReceiveFailure::NoRoom}}));
    EXPECT_TRUE(refused.firstFrames.empty());
    EXPECT_EQ(small.sessionCount(), 2u);
    // Nothing is held past N_Cr.
    EXPECT_EQ(small.onTime(m_now + Receiver::N_CR).errors.size(), 2u);
    EXPECT_EQ(small.sessionCount(), 0u);
    EXPECT_EQ(small.heldBytes(), 0u);
}

TEST_F(IsoTpReceiverRun, TheTableIsBoundedAndAnEntryOfTheSameIncomingAddressIsReplaced) {
    ASSERT_TRUE(m_rx.setFlowControl(answerEngine(8, 20)));
    EXPECT_EQ(m_rx.flowControlCount(), 1u);
    for (std::uint32_t i = 1; i < Receiver::MAX_FLOW_CONTROLS; ++i) {
        EXPECT_TRUE(m_rx.setFlowControl({Address{0x18DA0000u + i}, Address{0x18DB0000u + i}, 0, 0}));
    }
    EXPECT_FALSE(m_rx.setFlowControl({Address{0x18DA0FFFu}, Address{0x18DB0FFFu}, 0, 0}));
    feed(FF);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0], frame(0x18DA00F1, {0x30, 8, 20, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
}

TEST(IsoTpReceiver, ExtendedAddressingReadsTheFirstByteAsTheAddressAndAnswersWithIts) {
    Receiver rx;
    const Address from{0x18DA00F1, true, 0x10};
    const Address to{0x18DAF100, true, 0x20};
    ASSERT_TRUE(rx.setFlowControl({from, to, 0, 0}));
    const Bytes message = counting(12); // FF carries 5, CF 1 carries 6, CF 2 the last one
    Actions out = rx.onFrame(frame(0x18DA00F1, {0x10, 0x10, 12, 1, 8, 15, 22, 29}), START);
    ASSERT_EQ(out.send.size(), 1u);
    EXPECT_EQ(out.send[0].frame, frame(0x18DAF100, {0x20, 0x30, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC}));
    // The same identifier with another node's address byte is someone else's session.
    EXPECT_TRUE(rx.onFrame(frame(0x18DA00F1, {0x11, 0x21, 9, 9, 9, 9, 9, 9}), START).empty());
    EXPECT_TRUE(rx.onFrame(frame(0x18DA00F1, {0x10, 0x21, 36, 43, 50, 57, 64, 71}), START).empty());
    out = rx.onFrame(frame(0x18DA00F1, {0x10, 0x22, 78, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}), START);
    ASSERT_EQ(out.deliver.size(), 1u);
    EXPECT_EQ(out.deliver[0], (Message{from, message, START}));
    // A single frame holds six bytes at most with the address byte; one of seven is ignored.
    EXPECT_EQ(rx.onFrame(frame(0x18DA00F1, {0x10, 0x06, 1, 2, 3, 4, 5, 6}), START).deliver.size(), 1u);
    EXPECT_TRUE(rx.onFrame(frame(0x18DA00F1, {0x10, 0x07, 1, 2, 3, 4, 5, 6}), START).empty());
    // A first frame of seven bytes is valid with an extended address.
    EXPECT_EQ(rx.onFrame(frame(0x18DA00F1, {0x10, 0x10, 7, 1, 2, 3, 4, 5}), START).firstFrames.size(), 1u);
}

TEST(IsoTpReceiver, WithoutPaddingAFlowControlIsThreeBytesAndWithAnotherFillItIsThatFill) {
    Receiver bare(4, Padding{false, 0});
    ASSERT_TRUE(bare.setFlowControl(answerEngine(4, 10)));
    Actions out = bare.onFrame(FF, START);
    ASSERT_EQ(out.send.size(), 1u);
    EXPECT_EQ(out.send[0].frame, frame(0x18DA00F1, {0x30, 4, 10}));

    Receiver filled(4, Padding{true, 0x55});
    ASSERT_TRUE(filled.setFlowControl(answerEngine()));
    out = filled.onFrame(FF, START);
    ASSERT_EQ(out.send.size(), 1u);
    EXPECT_EQ(out.send[0].frame, frame(0x18DA00F1, {0x30, 0, 0, 0x55, 0x55, 0x55, 0x55, 0x55}));
}

} // namespace
