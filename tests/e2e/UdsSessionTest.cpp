// A diagnostic session with the simulated cable's UDS ECU from an ISO15765 client of the library: the
// library runs ISO-TP both ways, the ECU checks it with a transport of its own. Judged on the answers
// read, on what the ECU took (its requests and the flow controls the library sent it) and on the
// frames the cable recorded from the library.
#include "ByteStrings.h"
#include "CableFixture.h"
#include "CanFrame.h"
#include "EngineEcu.h"
#include "Uds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using bytestrings::be32;
using bytestrings::cat;
using cablesim::CanFrame;
using cablesim::ReceivedFrame;
using cablesim::UdsEcu;
using cablesim::UdsServer;
using Flow = e2e::Uds::Flow;

constexpr std::uint32_t TO_ECU = UdsEcu::REQUEST_ID;
constexpr std::uint32_t FROM_ECU = UdsEcu::RESPONSE_ID;
constexpr std::uint8_t PAD = cablesim::EcuIsoTp::PADDING;

Bytes message(const Bytes& p_data) {
    return cat({{EXTENDED_CAN}, be32(TO_ECU), {0}, p_data});
}

// The VIN's answer, 62 F1 90 and the engine's VIN.
Bytes vinAnswer() {
    const std::string_view vin = cablesim::EngineEcu::VIN;
    return cat({{0x62, 0xF1, 0x90}, Bytes(vin.begin(), vin.end())});
}

// A multi-frame request: ReadDataByIdentifier of the VIN and the serial number, ten times over (41
// bytes, a first frame and five consecutive frames), and its answer (371 bytes, 53 consecutive frames).
constexpr int PAIRS = 10;
constexpr std::size_t ANSWER_FRAMES = 53;
Bytes longRequest() {
    Bytes request{0x22};
    for (int i = 0; i < PAIRS; ++i) {
        request.insert(request.end(), {0xF1, 0x90, 0xF1, 0x8C});
    }
    return request;
}
Bytes longAnswer() {
    const std::string_view serial = UdsServer::SERIAL;
    const Bytes vin = vinAnswer();
    Bytes answer{0x62};
    for (int i = 0; i < PAIRS; ++i) {
        answer = cat(
            {answer, Bytes(vin.begin() + 1, vin.end()), {0xF1, 0x8C}, Bytes(serial.begin(), serial.end())});
    }
    return answer;
}

// The answer to 22 40 00: 4000 bytes, byte i being i mod 251 (the test builds it itself: under Wine the
// simulator's code is not linked in).
Bytes largeAnswer() {
    Bytes large{0x62, 0x40, 0x00};
    for (std::size_t i = 0; i < UdsServer::LARGE_SIZE; ++i) {
        large.push_back(static_cast<std::uint8_t>(i % 251));
    }
    return large;
}

// The frames the cable recorded from the library on TO_ECU, each with when it was read.
using Timed = std::pair<CanFrame, std::chrono::steady_clock::time_point>;
std::vector<Timed> toEcu(const std::vector<ReceivedFrame>& p_frames) {
    std::vector<Timed> found;
    for (std::size_t i = 0; i < p_frames.size(); ++i) {
        if (p_frames[i].type != cablesim::CABLE_FRAME) {
            continue;
        }
        if (const std::optional<CanFrame> can = CanFrame::fromPayload(p_frames[i].payload);
            can && can->id == TO_ECU) {
            found.emplace_back(*can, p_frames[i].time);
        }
    }
    return found;
}

class UdsSessionTest : public e2e::CableTest {
protected:
    // An ISO15765 tester passing everything, answering the ECU's first frames with p_blockSize and
    // p_stMin, whose blocking reads give up after 5 s.
    void startTester(std::uint8_t p_blockSize = 0, std::uint8_t p_stMin = 0) {
        start();
        ecu.emplace(*cable);
        tester = connect(1, "ISO15765");
        ASSERT_GE(tester, 0);
        ASSERT_EQ(command(tester, RP1210_Set_BlockTimeout, {100, 50}), 0);
        ASSERT_EQ(command(tester, RP1210_Set_All_Filters_States_to_Pass), 0);
        ASSERT_EQ(command(tester, RP1210_Set_ISO15765_Flow_Control,
                          cat({{EXTENDED_CAN},
                               be32(FROM_ECU),
                               {0},
                               be32(TO_ECU),
                               {0},
                               {p_blockSize, p_stMin},
                               {0xFF, 0xFF}})),
                  0);
        ASSERT_TRUE(cable->waitForLinkMode(2, 3000ms));
    }
    // The data of the ECU's next whole message; none when 5 s pass first. First-frame indications
    // on the way are skipped.
    std::optional<Bytes> answer() {
        std::vector<char> buffer(8192);
        for (;;) {
            const short n = rp->readMessage(tester, buffer.data(), static_cast<short>(buffer.size()), 1);
            if (n <= 0) {
                return std::nullopt;
            }
            const Bytes got(buffer.begin() + 4, buffer.begin() + n);
            const Bytes header = cat({{ISO15765_ACTUAL_MESSAGE, EXTENDED_CAN}, be32(FROM_ECU), {0}});
            if (got.size() > header.size() && std::equal(header.begin(), header.end(), got.begin())) {
                return Bytes(got.begin() + static_cast<std::ptrdiff_t>(header.size()), got.end());
            }
            EXPECT_EQ(got[0], ISO15765_FF_INDICATION) << "nothing but first-frame indications on the way";
        }
    }
    // Sends p_request (blocking: whole on the line when it returns) and reads the ECU's answer.
    std::optional<Bytes> ask(const Bytes& p_request) {
        EXPECT_EQ(send(tester, message(p_request), 1), 0);
        return answer();
    }

    std::optional<e2e::Uds> ecu;
    short tester = -1;
};

TEST_F(UdsSessionTest, TheReadmeSessionRunsWholeAndTheEcuGetsEveryRequestAndFlowControlAsSent) {
    startTester();
    Bytes dtcs{0x59, 0x02, UdsServer::FAULT_STATUS};
    for (const cablesim::EngineFault& fault : cablesim::ENGINE_FAULTS) {
        const auto dtc = cablesim::dtcOf(fault);
        dtcs.insert(dtcs.end(), dtc.begin(), dtc.end());
        dtcs.push_back(UdsServer::FAULT_STATUS);
    }
    const Bytes large = largeAnswer();
    const struct {
        const char* what;
        Bytes request;
        Bytes answer;
    } steps[] = {
        {"extended session", {0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
        {"VIN", {0x22, 0xF1, 0x90}, vinAnswer()},
        {"the engine's two faults", {0x19, 0x02, 0xFF}, dtcs},
        {"the 4000-byte DID", {0x22, 0x40, 0x00}, large},
        {"write", {0x2E, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, {0x6E, 0x01, 0x00}},
        {"read back", {0x22, 0x01, 0x00}, {0x62, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}},
    };
    std::vector<Bytes> sent;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(ask(step.request), step.answer);
        sent.push_back(step.request);
    }
    EXPECT_EQ(ecu->requests(), sent);
    // The three multi-frame answers (VIN, faults, the large DID) each took one flow control: block
    // size 0 and STmin 0 from the table, padded.
    EXPECT_EQ(ecu->flowControls(), std::vector<Bytes>(3, Bytes{0x30, 0, 0, PAD, PAD, PAD, PAD, PAD}));
}

// The ECU's flow control paces the library's request, the table's paces the ECU's answer.
TEST_F(UdsSessionTest, BlockSizesAndSeparationTimesAreKeptBothWays) {
    const struct {
        const char* what;
        Flow ecuFlow;
        std::chrono::microseconds ecuGap; // what the ECU's STmin byte asks for
        std::uint8_t blockSize, stMin;    // the library's, from its flow-control table
    } cases[] = {
        {"ECU blocks of 4, 10 ms; library all at once", {4, 0x0A, false}, 10ms, 0, 0},
        {"ECU waits once, then all at once; library blocks of 3, 2 ms", {0, 0, true}, 0ms, 3, 0x02},
        {"ECU blocks of 1, 500 us; library blocks of 8, 5 ms", {1, 0xF5, false}, 500us, 8, 0x05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startTester(c.blockSize, c.stMin);
        if (HasFatalFailure()) {
            return;
        }
        ecu->setFlow(c.ecuFlow);
        EXPECT_EQ(ask(longRequest()), longAnswer());
        EXPECT_EQ(ecu->requests(), std::vector<Bytes>{longRequest()});

        // The library answered each block of the ECU's consecutive frames with the table's values.
        const std::size_t blocks = c.blockSize == 0 ? 1u : (ANSWER_FRAMES + c.blockSize - 1) / c.blockSize;
        EXPECT_EQ(ecu->flowControls(),
                  std::vector<Bytes>(blocks, Bytes{0x30, c.blockSize, c.stMin, PAD, PAD, PAD, PAD, PAD}));

        // The request on the line (the library's flow controls aside): a first frame, then blocks of
        // the ECU's size. The ECU's flow control
        // for a block goes after the cable read the frame before it (after a wait when it sends one),
        // so each block's frames come no sooner than that plus STmin between each two.
        auto frames = toEcu(cable->frames());
        std::erase_if(frames,
                      [](const auto& p_f) { return p_f.first.data.empty() || (p_f.first.data[0] >> 4) > 2; });
        ASSERT_EQ(frames.size(), 6u);
        EXPECT_EQ(frames[0].first.data[0], 0x10);
        const std::size_t size = c.ecuFlow.blockSize == 0 ? 5 : c.ecuFlow.blockSize;
        const auto hold =
            c.ecuFlow.waitFirst ? std::chrono::milliseconds(cablesim::EcuIsoTp::WAIT_HOLD) : 0ms;
        for (std::size_t first = 1; first < frames.size(); first += size) {
            const std::size_t last = std::min(frames.size(), first + size) - 1;
            const auto before = frames[first - 1].second;
            EXPECT_GE(frames[first].second - before, hold) << "block at " << first;
            EXPECT_GE(frames[last].second - before, hold + c.ecuGap * static_cast<long>(last - first))
                << "block at " << first;
        }
        ecu.reset();
        TearDown();
    }
}

// Two ECUs (00 and 01) asked for the 4000-byte DID at once: the library reassembles both answers side
// by side. Blocks of 8 make it answer each ECU's answer with many flow controls, so their order on the
// line shows both receptions running at the same time.
TEST_F(UdsSessionTest, TwoEcusAnswerTheirLongestAtOnceAndBothSessionsInterleave) {
    constexpr std::uint8_t SECOND = 0x01;
    constexpr std::uint8_t BLOCK = 8;
    const std::uint32_t toSecond = cablesim::udsRequestId(SECOND);
    const std::uint32_t fromSecond = cablesim::udsResponseId(SECOND);
    start();
    ecu.emplace(*cable);
    const e2e::Uds second(*cable, SECOND);
    tester = connect(1, "ISO15765");
    ASSERT_GE(tester, 0);
    ASSERT_EQ(command(tester, RP1210_Set_BlockTimeout, {100, 50}), 0);
    ASSERT_EQ(command(tester, RP1210_Set_All_Filters_States_to_Pass), 0);
    ASSERT_EQ(command(tester, RP1210_Set_ISO15765_Flow_Control,
                      cat({{EXTENDED_CAN}, be32(FROM_ECU), {0}, be32(TO_ECU), {0}, {BLOCK, 0}, {0xFF, 0xFF},
                           {EXTENDED_CAN}, be32(fromSecond), {0}, be32(toSecond), {0}, {BLOCK, 0}, {0xFF, 0xFF}})),
              0);
    ASSERT_TRUE(cable->waitForLinkMode(2, 3000ms));

    const Bytes request{0x22, 0x40, 0x00};
    ASSERT_EQ(send(tester, message(request), 1), 0);
    ASSERT_EQ(send(tester, cat({{EXTENDED_CAN}, be32(toSecond), {0}, request}), 1), 0);

    const Bytes expected = largeAnswer();
    std::optional<Bytes> fromFirst;
    std::optional<Bytes> fromOther;
    std::vector<char> buffer(8192);
    while (!fromFirst || !fromOther) {
        const short n = rp->readMessage(tester, buffer.data(), static_cast<short>(buffer.size()), 1);
        ASSERT_GT(n, 0) << "both answers whole within the read timeout";
        const Bytes got(buffer.begin() + 4, buffer.begin() + n);
        ASSERT_GE(got.size(), 7u);
        if (got[0] == ISO15765_FF_INDICATION) {
            continue;
        }
        ASSERT_EQ(got[0], ISO15765_ACTUAL_MESSAGE) << "no failed reception";
        const std::uint32_t from = (std::uint32_t{got[2]} << 24) | (std::uint32_t{got[3]} << 16) |
                                   (std::uint32_t{got[4]} << 8) | got[5];
        Bytes data(got.begin() + 7, got.end());
        if (from == FROM_ECU && !fromFirst) {
            fromFirst = std::move(data);
        } else if (from == fromSecond && !fromOther) {
            fromOther = std::move(data);
        } else {
            FAIL() << "an answer from " << std::hex << from;
        }
    }
    EXPECT_EQ(fromFirst, expected);
    EXPECT_EQ(fromOther, expected);
    EXPECT_EQ(ecu->requests(), std::vector<Bytes>{request});

    // Each answer: a first frame and 571 consecutive frames, one flow control per block of 8 of them.
    constexpr std::size_t CONSECUTIVE = (3 + UdsServer::LARGE_SIZE - 6 + 6) / 7;
    constexpr std::size_t FLOW_CONTROLS = 1 + (CONSECUTIVE - 1) / BLOCK;
    std::vector<std::uint32_t> flowTargets; // the identifier of each flow control the library sent, in order
    for (const ReceivedFrame& frame : cable->frames()) {
        const std::optional<CanFrame> can =
            frame.type == cablesim::CABLE_FRAME ? CanFrame::fromPayload(frame.payload) : std::nullopt;
        if (can && !can->data.empty() && (can->data[0] >> 4) == 3) {
            EXPECT_EQ(can->data, (Bytes{0x30, BLOCK, 0, PAD, PAD, PAD, PAD, PAD}));
            flowTargets.push_back(can->id);
        }
    }
    EXPECT_EQ(std::count(flowTargets.begin(), flowTargets.end(), TO_ECU), static_cast<long>(FLOW_CONTROLS));
    EXPECT_EQ(std::count(flowTargets.begin(), flowTargets.end(), toSecond), static_cast<long>(FLOW_CONTROLS));
    EXPECT_EQ(ecu->flowControls().size(), FLOW_CONTROLS);
    // Interleaved: each ECU got flow controls between the other's first and last.
    for (const auto& [one, other] : {std::pair{TO_ECU, toSecond}, std::pair{toSecond, TO_ECU}}) {
        const auto first = std::find(flowTargets.begin(), flowTargets.end(), one);
        const auto last = std::find(flowTargets.rbegin(), flowTargets.rend(), one).base();
        ASSERT_NE(first, flowTargets.end());
        EXPECT_NE(std::find(first, last, other), last) << std::hex << other << " within " << one << "'s";
    }
}

TEST_F(UdsSessionTest, AResponsePendingIsDeliveredAndThenTheAnswer) {
    startTester();
    ecu->setPendingFor(0x22);
    EXPECT_EQ(ask({0x22, 0xF1, 0x90}), (Bytes{UdsServer::NEGATIVE, 0x22, UdsServer::RESPONSE_PENDING}));
    EXPECT_EQ(answer(), vinAnswer());
    ecu->setPendingFor(std::nullopt);
    EXPECT_EQ(ask({0x10, 0x01}), (Bytes{0x50, 0x01, 0x00, 0x32, 0x01, 0xF4})) << "nothing else was left";
}

// Requests the ECU refuses, and one it does not answer: each session goes on afterwards.
TEST_F(UdsSessionTest, NegativeAndSuppressedAnswersLeaveTheSessionGoing) {
    startTester();
    const struct {
        const char* what;
        Bytes request;
        std::optional<Bytes> answer;
    } cases[] = {
        {"unknown DID", {0x22, 0x12, 0x34}, Bytes{0x7F, 0x22, UdsServer::REQUEST_OUT_OF_RANGE}},
        {"no such session", {0x10, 0x05}, Bytes{0x7F, 0x10, UdsServer::SUB_FUNCTION_NOT_SUPPORTED}},
        {"service not known", {0x31, 0x01, 0x02, 0x03}, Bytes{0x7F, 0x31, UdsServer::SERVICE_NOT_SUPPORTED}},
        {"a write too long, sent in frames", cat({{0x2E, 0x01, 0x00}, Bytes(30, 0x55)}),
         Bytes{0x7F, 0x2E, UdsServer::INCORRECT_LENGTH}},
        {"positive response suppressed", {0x3E, 0x80}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(send(tester, message(c.request), 1), 0);
        if (c.answer) {
            EXPECT_EQ(answer(), c.answer);
        }
        EXPECT_EQ(ask({0x3E, 0x00}), (Bytes{0x7E, 0x00})) << "the next request is answered";
    }
}

// A TesterPresent kept in the broadcast list (command 33) reaches the ECU beside the client's own
// requests until it is removed.
TEST_F(UdsSessionTest, ATesterPresentInTheBroadcastListGoesUntilRemoved) {
    // STmin 2 ms for the ECU's answers: its 4000 bytes (571 consecutive frames) take at least 1.1 s,
    // more than twenty of the entry's intervals.
    startTester(0, 0x02);
    const Bytes present{0x3E, 0x80};
    const Bytes entry = message(present);
    const Bytes add =
        cat({{1, static_cast<std::uint8_t>(entry.size()), 0}, entry, {50, 0, 0, 0}}); // every 50 ms
    ASSERT_EQ(command(tester, RP1210_Set_Broadcast_For_ISO15765, add), 0);
    const Bytes frame{0x02, 0x3E, 0x80, PAD, PAD, PAD, PAD, PAD};
    ASSERT_TRUE(cable->waitForFrames(
        [&](const std::vector<ReceivedFrame>& p_frames) {
            const auto sent = toEcu(p_frames);
            return std::count_if(sent.begin(), sent.end(),
                                 [&](const auto& p_f) { return p_f.first.data == frame; }) >= 2;
        },
        5000ms))
        << "the entry goes at once and again";

    // TesterPresents go on during the long answer, between the client's requests.
    const Bytes large{0x22, 0x40, 0x00};
    const auto presentsAfter = [&](const Bytes& p_request) {
        const std::vector<Bytes> requests = ecu->requests();
        const auto from = std::find(requests.rbegin(), requests.rend(), p_request);
        EXPECT_NE(from, requests.rend());
        return std::count(requests.rbegin(), from, present);
    };
    ASSERT_EQ(ask(large).value_or(Bytes{}).size(), UdsServer::LARGE_SIZE + 3);
    EXPECT_EQ(ask({0x3E, 0x00}), (Bytes{0x7E, 0x00}));
    EXPECT_GE(presentsAfter(large), 1) << "TesterPresents during the long answer";

    // Removed: one taken before the remove went ahead of the next request, none after it.
    ASSERT_EQ(command(tester, RP1210_Set_Broadcast_For_ISO15765, {4, 0}), 0);
    ASSERT_EQ(ask(large).value_or(Bytes{}).size(), UdsServer::LARGE_SIZE + 3);
    EXPECT_EQ(ask({0x3E, 0x00}), (Bytes{0x7E, 0x00}));
    EXPECT_EQ(presentsAfter(large), 0) << "no TesterPresent after the remove";
}

} // namespace
