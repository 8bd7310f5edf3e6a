// The simulated UDS ECU: its services on whole messages (a table of requests and responses), its
// transport on CAN frames written out after ISO 15765-2 with made-up times, and the module as the cable
// runs it.

#include "EcuIsoTp.h"
#include "EngineEcu.h"
#include "UdsEcu.h"
#include "UdsServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cablesim::Bytes;
using cablesim::CanFrame;
using cablesim::EcuIsoTp;
using cablesim::UdsEcu;
using cablesim::UdsServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Bytes cat(Bytes p_head, const Bytes& p_tail) {
    p_head.insert(p_head.end(), p_tail.begin(), p_tail.end());
    return p_head;
}

Bytes text(std::string_view p_text) { return Bytes(p_text.begin(), p_text.end()); }

// --- the services ---------------------------------------------------------------------------

// Each step runs on the server as the steps before it left it.
struct Step {
    const char* what;
    Bytes request;
    std::optional<Bytes> response; // nullopt: no response at all
};

void runSteps(UdsServer& p_server, const std::vector<Step>& p_steps) {
    for (const Step& step : p_steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(p_server.answer(step.request), step.response);
    }
}

TEST(UdsServer, AnswersEachServiceAndRefusesWhatItCannotDo) {
    const Bytes vin = text(cablesim::EngineEcu::VIN);
    const Bytes serial = text(UdsServer::SERIAL);
    UdsServer server;
    runSteps(server, {
        {"extended session, with P2 50 ms and P2* 5 s", {0x10, 0x03}, Bytes{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
        {"default session", {0x10, 0x01}, Bytes{0x50, 0x01, 0x00, 0x32, 0x01, 0xF4}},
        {"extended, suppressed", {0x10, 0x83}, std::nullopt},
        {"a session it has not", {0x10, 0x02}, Bytes{0x7F, 0x10, 0x12}},
        {"session without its sub-function", {0x10}, Bytes{0x7F, 0x10, 0x13}},
        {"tester present", {0x3E, 0x00}, Bytes{0x7E, 0x00}},
        {"tester present, suppressed", {0x3E, 0x80}, std::nullopt},
        {"tester present, another sub-function", {0x3E, 0x01}, Bytes{0x7F, 0x3E, 0x12}},
        {"tester present, too long", {0x3E, 0x00, 0x00}, Bytes{0x7F, 0x3E, 0x13}},
        {"the VIN", {0x22, 0xF1, 0x90}, cat({0x62, 0xF1, 0x90}, vin)},
        {"the serial number", {0x22, 0xF1, 0x8C}, cat({0x62, 0xF1, 0x8C}, serial)},
        {"two DIDs, one unknown", {0x22, 0xF1, 0x8C, 0x12, 0x34, 0xF1, 0x90},
         cat(cat({0x62, 0xF1, 0x8C}, serial), cat({0xF1, 0x90}, vin))},
        {"only an unknown DID", {0x22, 0x12, 0x34}, Bytes{0x7F, 0x22, 0x31}},
        {"half a DID", {0x22, 0xF1}, Bytes{0x7F, 0x22, 0x13}},
        {"a DID and a half", {0x22, 0xF1, 0x90, 0xF1}, Bytes{0x7F, 0x22, 0x13}},
        {"the large DID twice is too long", {0x22, 0x40, 0x00, 0x40, 0x00}, Bytes{0x7F, 0x22, 0x14}},
        {"the writable DID, zeros at first", {0x22, 0x01, 0x00}, Bytes{0x62, 0x01, 0x00, 0, 0, 0, 0}},
        {"written", {0x2E, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}, Bytes{0x6E, 0x01, 0x00}},
        {"and read back", {0x22, 0x01, 0x00}, Bytes{0x62, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}},
        {"written with a byte short", {0x2E, 0x01, 0x00, 0x01, 0x02, 0x03}, Bytes{0x7F, 0x2E, 0x13}},
        {"unchanged by the refused write", {0x22, 0x01, 0x00}, Bytes{0x62, 0x01, 0x00, 0xDE, 0xAD, 0xBE, 0xEF}},
        {"the VIN is not writable", {0x2E, 0xF1, 0x90, 0x41}, Bytes{0x7F, 0x2E, 0x31}},
        {"a write without data", {0x2E, 0x01, 0x00}, Bytes{0x7F, 0x2E, 0x13}},
        {"the engine's two faults by status mask",
         {0x19, 0x02, 0x08},
         Bytes{0x59, 0x02, 0x09, 0x6E, 0x00, 0x00, 0x09, 0x64, 0x00, 0x01, 0x09}},
        {"a mask no fault has", {0x19, 0x02, 0x40}, Bytes{0x59, 0x02, 0x09}},
        {"a report it does not make", {0x19, 0x0A}, Bytes{0x7F, 0x19, 0x12}},
        {"by status mask without the mask", {0x19, 0x02}, Bytes{0x7F, 0x19, 0x13}},
        {"clear a DTC it does not hold", {0x14, 0x12, 0x34, 0x56}, Bytes{0x7F, 0x14, 0x31}},
        {"clear the oil pressure fault", {0x14, 0x64, 0x00, 0x01}, Bytes{0x54}},
        {"one fault left", {0x19, 0x02, 0xFF}, Bytes{0x59, 0x02, 0x09, 0x6E, 0x00, 0x00, 0x09}},
        {"clear all", {0x14, 0xFF, 0xFF, 0xFF}, Bytes{0x54}},
        {"no fault left", {0x19, 0x02, 0xFF}, Bytes{0x59, 0x02, 0x09}},
        {"clear with a short group", {0x14, 0xFF, 0xFF}, Bytes{0x7F, 0x14, 0x13}},
        {"a service it has not", {0x27, 0x01}, Bytes{0x7F, 0x27, 0x11}},
        {"a response's identifier as a request", {0x62, 0xF1, 0x90}, Bytes{0x7F, 0x62, 0x11}},
        {"nothing", {}, std::nullopt},
    });
    EXPECT_EQ(server.session(), UdsServer::EXTENDED_SESSION) << "the suppressed request still changed it";
}

// The faults are the engine's: its DM1 carries the same DTCs (after the two lamp bytes, each followed
// by its occurrence count) as the fault memory reports.
TEST(UdsServer, ReportsTheFaultsTheEngineBroadcasts) {
    UdsServer server;
    const Bytes report = *server.answer({0x19, 0x02, 0xFF});
    const auto& dm1 = cablesim::EngineEcu::DM1;
    ASSERT_EQ(report.size(), 3u + 4u * cablesim::ENGINE_FAULTS.size());
    for (std::size_t i = 0; i < cablesim::ENGINE_FAULTS.size(); ++i) {
        EXPECT_EQ(Bytes(dm1.begin() + 2 + 4 * i, dm1.begin() + 5 + 4 * i),
                  Bytes(report.begin() + static_cast<std::ptrdiff_t>(3 + 4 * i),
                        report.begin() + static_cast<std::ptrdiff_t>(6 + 4 * i)))
            << i;
    }
    for (const auto& [did, size] : {std::pair{std::uint8_t{0x00}, UdsServer::LARGE_SIZE},
                                    std::pair{std::uint8_t{0x01}, std::size_t{4092}}}) {
        const Bytes large = *server.answer({0x22, 0x40, did});
        ASSERT_EQ(large.size(), 3u + size);
        EXPECT_EQ(Bytes(large.begin(), large.begin() + 3), (Bytes{0x62, 0x40, did}));
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(large[3 + i], i % 251) << i;
        }
    }
    EXPECT_EQ(server.answer({0x22, 0x40, 0x01, 0xF1, 0x90}), UdsServer::negative(0x22, UdsServer::RESPONSE_TOO_LONG))
        << "the longest DID leaves no room for another";
}

// --- the transport ---------------------------------------------------------------------------

const Clock::time_point T0 = Clock::time_point{} + std::chrono::hours(1);

Bytes pad(Bytes p_frame) {
    p_frame.resize(8, EcuIsoTp::PADDING);
    return p_frame;
}

// A multi-frame message as a tester sends it: the first frame and its consecutive frames.
std::vector<Bytes> segments(const Bytes& p_message) {
    std::vector<Bytes> frames;
    frames.push_back({static_cast<std::uint8_t>(0x10 | p_message.size() >> 8), static_cast<std::uint8_t>(p_message.size())});
    frames.back().insert(frames.back().end(), p_message.begin(), p_message.begin() + 6);
    std::uint8_t sequence = 1;
    for (std::size_t at = 6; at < p_message.size(); at += 7, sequence = (sequence + 1) & 0x0F) {
        Bytes frame{static_cast<std::uint8_t>(0x20 | sequence)};
        frame.insert(frame.end(), p_message.begin() + static_cast<std::ptrdiff_t>(at),
                     p_message.begin() + static_cast<std::ptrdiff_t>(std::min(at + 7, p_message.size())));
        frames.push_back(pad(frame));
    }
    return frames;
}

Bytes counting(std::size_t p_size) {
    Bytes message(p_size);
    for (std::size_t i = 0; i < p_size; ++i) {
        message[i] = static_cast<std::uint8_t>(i);
    }
    return message;
}

TEST(EcuIsoTp, SingleFramesBothWaysArePaddedAndShortOnesAreNoFrames) {
    EcuIsoTp transport;
    auto got = transport.received({0x03, 0x22, 0xF1, 0x90}, T0); // an unpadded request is taken too
    EXPECT_EQ(got.request, (Bytes{0x22, 0xF1, 0x90}));
    EXPECT_TRUE(got.frames.empty());
    EXPECT_EQ(transport.send({0x7E, 0x00}, T0), (std::vector<Bytes>{pad({0x02, 0x7E, 0x00})}));
    EXPECT_EQ(transport.send(Bytes(7, 0x11), T0), (std::vector<Bytes>{{0x07, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}}));
    // Single frames of length 0, 8 or longer than the frame; a first frame of a length a single frame
    // carries, and one cut short: no request, and no flow control.
    for (const Bytes& bad : std::vector<Bytes>{{0x00, 1}, {0x08, 1, 2, 3, 4, 5, 6, 7}, {0x05, 1, 2}, {},
                                               {0x10, 0x07, 1, 2, 3, 4, 5, 6}, {0x10, 0x09, 1, 2}}) {
        const auto refused = transport.received(bad, T0);
        EXPECT_FALSE(refused.request.has_value());
        EXPECT_TRUE(refused.frames.empty());
    }
    EXPECT_TRUE(transport.idle());
}

// A request in several frames, for each flow control the ECU may be told to answer with.
TEST(EcuIsoTp, TakesARequestInBlocksUnderTheFlowControlItWasGiven) {
    struct Case {
        const char* name;
        EcuIsoTp::Flow flow;
        std::vector<std::size_t> flowAfter; // consecutive frames after which a further flow control goes
    };
    const Bytes request = cat({0x2E, 0x01, 0x00}, counting(30)); // 33 bytes: a first and 4 consecutive
    for (const Case& c : std::vector<Case>{{"no blocks", {0, 0, false}, {}},
                                           {"blocks of 2, 10 ms apart", {2, 0x0A, false}, {2}},
                                           {"blocks of 1, 500 us apart", {1, 0xF5, false}, {1, 2, 3}}}) {
        SCOPED_TRACE(c.name);
        EcuIsoTp transport;
        transport.setFlow(c.flow);
        const std::vector<Bytes> frames = segments(request);
        ASSERT_EQ(frames.size(), 5u);
        const Bytes flow = pad({0x30, c.flow.blockSize, c.flow.stMin});
        auto got = transport.received(frames[0], T0);
        EXPECT_EQ(got.frames, std::vector<Bytes>{flow});
        for (std::size_t i = 1; i < frames.size(); ++i) {
            got = transport.received(frames[i], T0 + 1ms * i);
            const bool flowExpected = std::find(c.flowAfter.begin(), c.flowAfter.end(), i) != c.flowAfter.end();
            EXPECT_EQ(got.frames, flowExpected ? std::vector<Bytes>{flow} : std::vector<Bytes>{}) << i;
            EXPECT_EQ(got.request.has_value(), i + 1 == frames.size()) << i;
        }
        EXPECT_EQ(got.request, request);
    }
}

TEST(EcuIsoTp, OneWaitFrameThenContinueAndAReceptionEndedByItsFaults) {
    const Bytes request = cat({0x22}, counting(12));
    const std::vector<Bytes> frames = segments(request); // first and 1 consecutive
    {
        SCOPED_TRACE("one wait, then continue WAIT_HOLD later");
        EcuIsoTp transport;
        transport.setFlow({0, 0, true});
        EXPECT_EQ(transport.received(frames[0], T0).frames, std::vector<Bytes>{pad({0x31, 0, 0})});
        EXPECT_TRUE(transport.tick(T0 + EcuIsoTp::WAIT_HOLD - 1ms).empty());
        EXPECT_EQ(transport.tick(T0 + EcuIsoTp::WAIT_HOLD), std::vector<Bytes>{pad({0x30, 0, 0})});
        EXPECT_EQ(transport.received(frames[1], T0 + EcuIsoTp::WAIT_HOLD + 1ms).request, request);
    }
    struct Fault {
        const char* name;
        bool waitFirst;
        Bytes consecutive;
        std::chrono::milliseconds after;
    };
    for (const Fault& f : std::vector<Fault>{{"out of sequence", false, pad({0x22, 1, 2}), 1ms},
                                             {"before the continue", true, frames[1], 1ms},
                                             {"after N_Cr", false, frames[1], EcuIsoTp::N_CR}}) {
        SCOPED_TRACE(f.name);
        EcuIsoTp transport;
        transport.setFlow({0, 0, f.waitFirst});
        transport.received(frames[0], T0);
        if (!f.waitFirst) {
            transport.tick(T0 + f.after);
        }
        EXPECT_FALSE(transport.received(f.consecutive, T0 + f.after).request.has_value());
        if (!f.waitFirst) {
            EXPECT_TRUE(transport.idle());
        }
    }
    {
        SCOPED_TRACE("a single frame during a reception starts over");
        EcuIsoTp transport;
        transport.received(frames[0], T0);
        EXPECT_EQ(transport.received({0x02, 0x3E, 0x00}, T0).request, (Bytes{0x3E, 0x00}));
        EXPECT_FALSE(transport.received(frames[1], T0).request.has_value());
    }
}

// The tester's side of a long answer: reassembles it and says when each frame came.
struct Reassembly {
    Bytes message;
    std::size_t length = 0;
    std::vector<Clock::time_point> consecutiveAt;
    void take(const std::vector<Bytes>& p_frames, Clock::time_point p_now) {
        for (const Bytes& frame : p_frames) {
            ASSERT_EQ(frame.size(), 8u);
            if (frame[0] >> 4 == 1) {
                length = std::size_t{frame[0] & 0x0FU} << 8 | frame[1];
                message.assign(frame.begin() + 2, frame.end());
            } else {
                ASSERT_EQ(frame[0] >> 4, 2);
                ASSERT_EQ(frame[0] & 0x0F, (consecutiveAt.size() + 1) & 0x0F) << "sequence";
                consecutiveAt.push_back(p_now);
                message.insert(message.end(), frame.begin() + 1, frame.end());
            }
        }
    }
    Bytes whole() const { return Bytes(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length)); }
};

TEST(EcuIsoTp, SendsALongAnswerAsTheTestersFlowControlsAllow) {
    const Bytes answer = cat({0x62, 0x40, 0x00}, UdsServer::largeData()); // 4003 bytes: 571 consecutive
    {
        SCOPED_TRACE("no blocks, no gap: everything at the first flow control");
        EcuIsoTp transport;
        Reassembly tester;
        tester.take(transport.send(answer, T0), T0);
        EXPECT_EQ(tester.length, answer.size());
        EXPECT_EQ(tester.message.size(), 6u) << "nothing before the flow control";
        tester.take(transport.received({0x30, 0, 0}, T0 + 1ms).frames, T0 + 1ms);
        EXPECT_EQ(tester.whole(), answer);
        EXPECT_EQ(tester.consecutiveAt.size(), 571u);
        EXPECT_TRUE(transport.idle());
    }
    {
        SCOPED_TRACE("blocks of 8 with a wait between, and STmin 20 ms");
        EcuIsoTp transport;
        Reassembly tester;
        Clock::time_point now = T0;
        tester.take(transport.send(Bytes(answer.begin(), answer.begin() + 62), now), now); // 8 consecutive
        tester.take(transport.received({0x30, 4, 20}, now).frames, now);
        EXPECT_EQ(tester.consecutiveAt.size(), 1u) << "one frame, the next after 20 ms";
        for (; now < T0 + 200ms; now += 5ms) {
            tester.take(transport.tick(now), now);
        }
        ASSERT_EQ(tester.consecutiveAt.size(), 4u) << "the block of 4, then a flow control is awaited";
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_GE(tester.consecutiveAt[i] - tester.consecutiveAt[i - 1], 20ms);
        }
        tester.take(transport.received({0x31, 0, 0}, now).frames, now); // wait: the deadline starts again
        tester.take(transport.tick(now + EcuIsoTp::N_BS - 1ms), now + EcuIsoTp::N_BS - 1ms);
        now += EcuIsoTp::N_BS - 1ms;
        EXPECT_FALSE(transport.idle());
        tester.take(transport.received({0x30, 0, 0}, now).frames, now);
        EXPECT_EQ(tester.consecutiveAt.size(), 8u) << "no block, no gap: the other four at once";
        EXPECT_EQ(tester.whole(), Bytes(answer.begin(), answer.begin() + 62));
        EXPECT_TRUE(transport.idle());
    }
    struct GiveUp {
        const char* name;
        std::optional<Bytes> flow;
    };
    for (const GiveUp& g : std::vector<GiveUp>{{"overflow", Bytes{0x32, 0, 0}},
                                               {"an unknown status", Bytes{0x35, 0, 0}},
                                               {"no flow control within N_BS", std::nullopt}}) {
        SCOPED_TRACE(g.name);
        EcuIsoTp transport;
        transport.send(answer, T0);
        const std::vector<Bytes> queued = transport.send({0x7E, 0x00}, T0);
        EXPECT_TRUE(queued.empty()) << "the second message waits for the first";
        const std::vector<Bytes> next = g.flow ? transport.received(*g.flow, T0 + 1ms).frames
                                               : transport.tick(T0 + EcuIsoTp::N_BS);
        EXPECT_EQ(next, std::vector<Bytes>{pad({0x02, 0x7E, 0x00})}) << "the first given up, the second goes";
        EXPECT_TRUE(transport.idle());
    }
}

TEST(EcuIsoTp, SeparationTimesOfTheStMinByte) {
    const std::pair<std::uint8_t, std::chrono::microseconds> table[] = {
        {0x00, 0us}, {0x01, 1000us}, {0x7F, 127000us}, {0x80, 127000us}, {0xF0, 127000us},
        {0xF1, 100us}, {0xF9, 900us}, {0xFA, 127000us}, {0xFF, 127000us}};
    for (const auto& [stMin, gap] : table) {
        EXPECT_EQ(EcuIsoTp::separation(stMin), gap) << static_cast<int>(stMin);
    }
}

// --- the module ---------------------------------------------------------------------------------

class UdsRun : public ::testing::Test {
protected:
    UdsRun() {
        m_ecu.attach([this](const cablesim::BusModule&, const Bytes& p_payload) {
            m_written.push_back(*CanFrame::fromPayload(p_payload));
            return true;
        });
    }
    void tester(const Bytes& p_data, std::uint32_t p_id = UdsEcu::REQUEST_ID) { m_ecu.hostFrame({p_id, p_data}, m_now); }
    UdsEcu m_ecu;
    Clock::time_point m_now = T0;
    std::vector<CanFrame> m_written;
};

TEST_F(UdsRun, AnswersOnItsOwnIdentifiersOnlyAndRecordsWhatItTook) {
    tester({0x03, 0x22, 0xF1, 0x90}, 0x18DA01F1); // to another target
    tester({0x03, 0x22, 0xF1, 0x90}, 0x18DA00F2); // from another tester
    tester({0x03, 0x22, 0xF1, 0x90}, 0x00DA00F1); // priority 0
    EXPECT_TRUE(m_written.empty());
    EXPECT_TRUE(m_ecu.requests().empty());

    m_ecu.setFlow({3, 0x05, false});
    tester({0x02, 0x3E, 0x00});
    ASSERT_EQ(m_written.size(), 1u);
    EXPECT_EQ(m_written[0].id, 0x18DAF100u);
    EXPECT_EQ(m_written[0].priority(), 6);
    EXPECT_EQ(m_written[0].data, pad({0x02, 0x7E, 0x00}));

    // The VIN (20 bytes) in three frames: the first, the tester's flow control, two consecutive.
    tester({0x03, 0x22, 0xF1, 0x90});
    ASSERT_EQ(m_written.size(), 2u);
    EXPECT_EQ(m_written[1].data, (Bytes{0x10, 20, 0x62, 0xF1, 0x90, '1', 'V', 'K'}));
    tester({0x30, 0x00, 0x00, 0xAA, 0xAA});
    ASSERT_EQ(m_written.size(), 4u);
    Bytes vin;
    for (std::size_t i = 2; i < 4; ++i) {
        vin.insert(vin.end(), m_written[i].data.begin() + 1, m_written[i].data.end());
    }
    EXPECT_EQ(Bytes(vin.begin(), vin.begin() + 14), text(cablesim::EngineEcu::VIN.substr(3)));

    EXPECT_EQ(m_ecu.requests(), (std::vector<Bytes>{{0x3E, 0x00}, {0x22, 0xF1, 0x90}}));
    EXPECT_EQ(m_ecu.flowControls(), (std::vector<Bytes>{{0x30, 0x00, 0x00, 0xAA, 0xAA}}));
}

// At another address it takes that address's frames and answers from it; the default one's are not its.
TEST(UdsEcuAddress, AnEcuAtAddressOneTakesAndAnswersItsOwnIdentifiersOnly) {
    UdsEcu ecu(0x01);
    std::vector<CanFrame> written;
    ecu.attach([&](const cablesim::BusModule&, const Bytes& p_payload) {
        written.push_back(*CanFrame::fromPayload(p_payload));
        return true;
    });
    EXPECT_EQ(ecu.address(), 0x01);
    ecu.hostFrame({UdsEcu::REQUEST_ID, {0x02, 0x3E, 0x00}}, T0);
    EXPECT_TRUE(written.empty());
    ecu.hostFrame({0x18DA01F1, {0x02, 0x3E, 0x00}}, T0);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].id, 0x18DAF101u);
    EXPECT_EQ(written[0].data, pad({0x02, 0x7E, 0x00}));
    EXPECT_EQ(ecu.requests(), (std::vector<Bytes>{{0x3E, 0x00}}));
}

TEST_F(UdsRun, AResponsePendingGoesFirstForTheChosenServiceOnly) {
    m_ecu.setPendingFor(0x22);
    tester({0x02, 0x10, 0x03});
    ASSERT_EQ(m_written.size(), 1u);
    EXPECT_EQ(m_written[0].data, pad({0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}));
    tester({0x03, 0x22, 0x01, 0x00});
    ASSERT_EQ(m_written.size(), 2u);
    EXPECT_EQ(m_written[1].data, pad({0x03, 0x7F, 0x22, 0x78}));
    m_ecu.tick(m_now + UdsEcu::PENDING_DELAY - 1ms);
    EXPECT_EQ(m_written.size(), 2u);
    m_ecu.tick(m_now + UdsEcu::PENDING_DELAY);
    ASSERT_EQ(m_written.size(), 3u);
    EXPECT_EQ(m_written[2].data, pad({0x07, 0x62, 0x01, 0x00, 0, 0, 0, 0}));
    m_ecu.setPendingFor(std::nullopt);
    tester({0x03, 0x22, 0x01, 0x00});
    EXPECT_EQ(m_written.size(), 4u) << "answered at once";
}

} // namespace
