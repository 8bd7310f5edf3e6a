// The simulated engine ECU, driven directly with frames written out after J1939-21 and -81 and with
// made-up times: what it writes for each thing a diagnostic tool does.

#include "EngineEcu.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using cablesim::Bytes;
using cablesim::CanFrame;
using cablesim::EngineEcu;
using Clock = EngineEcu::Clock;
using std::chrono::milliseconds;

constexpr std::uint8_t TOOL = 0xF9;
constexpr std::uint64_t TOOL_NAME = 0xA000'0000'0000'0042ULL;

Bytes nameBytes(std::uint64_t p_name) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(p_name >> (8 * i)));
    }
    return bytes;
}
CanFrame claim(std::uint8_t p_from, std::uint64_t p_name) {
    return CanFrame::j1939(6, 0xEE00, p_from, 0xFF, nameBytes(p_name));
}
CanFrame request(std::uint8_t p_from, std::uint8_t p_to, std::uint32_t p_pgn) {
    return CanFrame::j1939(6, 0xEA00, p_from, p_to,
                           {static_cast<std::uint8_t>(p_pgn), static_cast<std::uint8_t>(p_pgn >> 8),
                            static_cast<std::uint8_t>(p_pgn >> 16)});
}
CanFrame cm(std::uint8_t p_from, std::uint8_t p_to, Bytes p_data, std::uint8_t p_priority = 7) {
    return CanFrame::j1939(p_priority, 0xEC00, p_from, p_to, std::move(p_data));
}

// The ECU with what it wrote, each frame with the made-up time it went.
class EcuRun : public ::testing::Test {
protected:
    EcuRun() {
        m_ecu.attach([this](const cablesim::BusModule&, const Bytes& p_payload) {
            m_written.push_back({*CanFrame::fromPayload(p_payload), m_now});
            return true;
        });
    }
    void host(const CanFrame& p_frame) { m_ecu.hostFrame(p_frame, m_now); }
    // Time passes in the ECU's own ticks.
    void run(milliseconds p_for) {
        const Clock::time_point end = m_now + p_for;
        while (m_now < end) {
            m_ecu.tick(m_now);
            m_now += EngineEcu::TICK;
        }
    }
    // The frames written since the last look.
    std::vector<CanFrame> fresh() {
        std::vector<CanFrame> frames;
        for (; m_seen < m_written.size(); ++m_seen) {
            frames.push_back(m_written[m_seen].frame);
        }
        return frames;
    }
    // Claimed and past its 250 ms, with the tool's address claimed on the bus.
    void upWithTool() {
        run(milliseconds(300));
        host(claim(TOOL, TOOL_NAME));
        fresh();
    }

    struct Written {
        CanFrame frame;
        Clock::time_point at;
    };
    EngineEcu m_ecu;
    Clock::time_point m_now{Clock::time_point{} + std::chrono::hours(1)};
    std::vector<Written> m_written;
    std::size_t m_seen = 0;
};

bool sameFrame(const CanFrame& p_a, const CanFrame& p_b) { return p_a.id == p_b.id && p_a.data == p_b.data; }
#define EXPECT_FRAME(p_actual, p_expected) EXPECT_TRUE(sameFrame(p_actual, p_expected)) << std::hex << (p_actual).id

TEST_F(EcuRun, ClaimsAddressZeroThenBroadcastsItsDm1EverySecond) {
    run(milliseconds(2500));
    ASSERT_GE(m_written.size(), 7u);
    EXPECT_FRAME(m_written[0].frame, claim(0, EngineEcu::NAME));
    EXPECT_EQ(m_written[0].frame.id, 0x18EEFF00u);
    // Each DM1: the BAM (10 bytes, 2 packets, PGN 0xFECA) and two packets 50 ms or more apart.
    const Bytes announce{0x20, 10, 0, 2, 0xFF, 0xCA, 0xFE, 0x00};
    std::vector<Clock::time_point> announced;
    for (std::size_t i = 1; i + 2 < m_written.size(); i += 3) {
        EXPECT_FRAME(m_written[i].frame, cm(0, 0xFF, announce, 6));
        EXPECT_EQ(m_written[i + 1].frame.id, 0x1CEBFF00u);
        EXPECT_EQ(m_written[i + 1].frame.data, (Bytes{1, 0x04, 0xFF, 0x6E, 0x00, 0x00, 0x03, 0x64}));
        EXPECT_EQ(m_written[i + 2].frame.data, (Bytes{2, 0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_GE(m_written[i + 1].at - m_written[i].at, milliseconds(50));
        EXPECT_GE(m_written[i + 2].at - m_written[i + 1].at, milliseconds(50));
        announced.push_back(m_written[i].at);
    }
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_GE(announced[0] - m_written[0].at, milliseconds(250)) << "nothing but the claim for 250 ms";
    EXPECT_EQ(announced[1] - announced[0], milliseconds(1000));
    EXPECT_EQ(announced[2] - announced[1], milliseconds(1000));
}

TEST_F(EcuRun, WithoutItsDm1ItSaysNothingButItsClaim) {
    m_ecu.setDm1(false);
    run(milliseconds(2500));
    ASSERT_EQ(m_written.size(), 1u);
    EXPECT_FRAME(m_written[0].frame, claim(0, EngineEcu::NAME));
}

TEST_F(EcuRun, SendsItsVinByRtsCtsToAClaimedRequester) {
    m_ecu.setDm1(false);
    upWithTool();
    host(request(TOOL, 0, 0xFEEC));
    std::vector<CanFrame> frames = fresh();
    ASSERT_EQ(frames.size(), 1u);
    // RTS: 18 bytes, 3 packets, at most 2 a CTS, PGN 0xFEEC, to the tool.
    EXPECT_FRAME(frames[0], cm(0, TOOL, {0x10, 18, 0, 3, 2, 0xEC, 0xFE, 0x00}, 6));

    host(cm(TOOL, 0, {0x11, 2, 1, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
    host(cm(TOOL, 0, {0x11, 1, 3, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
    frames = fresh();
    ASSERT_EQ(frames.size(), 3u);
    Bytes vin;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].id, 0x1CEBF900u);
        EXPECT_EQ(frames[i].data[0], i + 1);
        vin.insert(vin.end(), frames[i].data.begin() + 1, frames[i].data.end());
    }
    EXPECT_EQ(std::string(vin.begin(), vin.end()), std::string(EngineEcu::VIN) + "*\xFF\xFF\xFF");
    host(cm(TOOL, 0, {0x13, 18, 0, 3, 0xFF, 0xEC, 0xFE, 0x00}));
    run(milliseconds(3000));
    EXPECT_TRUE(fresh().empty()) << "an acknowledged transfer is over: no abort follows";
}

TEST_F(EcuRun, AsksNothingOfAnUnclaimedRequesterAndAbortsASilentOne) {
    m_ecu.setDm1(false);
    run(milliseconds(300));
    fresh();
    host(request(TOOL, 0, 0xFEEC));
    EXPECT_TRUE(fresh().empty()) << "the requester's address was never claimed";

    host(claim(TOOL, TOOL_NAME));
    host(request(TOOL, 0, 0xFEEC));
    ASSERT_EQ(fresh().size(), 1u);
    run(milliseconds(1300));
    const std::vector<CanFrame> frames = fresh();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FRAME(frames[0], cm(0, TOOL, {0xFF, 3, 0xFF, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
}

TEST_F(EcuRun, LeavesOutAPacketOnceWhenToldAndSendsItAgainWhenAsked) {
    m_ecu.setDm1(false);
    upWithTool();
    m_ecu.skipPacketOnce(2);
    host(request(TOOL, 0, 0xFEEC));
    host(cm(TOOL, 0, {0x11, 2, 1, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
    std::vector<CanFrame> frames = fresh();
    ASSERT_EQ(frames.size(), 2u); // the RTS and packet 1
    EXPECT_EQ(frames[1].data[0], 1);
    host(cm(TOOL, 0, {0x11, 2, 2, 0xFF, 0xFF, 0xEC, 0xFE, 0x00}));
    frames = fresh();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data[0], 2);
    EXPECT_EQ(frames[1].data[0], 3);
}

TEST_F(EcuRun, AnswersRequestsForItsClaimAndDefendsOrGivesUpAddressZero) {
    m_ecu.setDm1(false);
    run(milliseconds(300));
    fresh();
    host(request(TOOL, 0xFF, 0xEE00));
    host(request(0xFE, 0, 0xEE00));
    host(claim(0, EngineEcu::NAME + 1)); // a higher NAME: the ECU keeps its address
    std::vector<CanFrame> frames = fresh();
    ASSERT_EQ(frames.size(), 3u);
    for (const CanFrame& frame : frames) {
        EXPECT_FRAME(frame, claim(0, EngineEcu::NAME));
    }
    EXPECT_FALSE(m_ecu.addressLost());

    host(claim(0, EngineEcu::NAME - 1));
    frames = fresh();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FRAME(frames[0], claim(0xFE, EngineEcu::NAME)) << "Cannot Claim Address";
    EXPECT_TRUE(m_ecu.addressLost());
    m_ecu.setDm1(true);
    host(claim(TOOL, TOOL_NAME));
    host(request(TOOL, 0, 0xFEEC));
    run(milliseconds(2000));
    EXPECT_TRUE(fresh().empty()) << "an ECU without an address stays quiet";
    host(request(TOOL, 0xFF, 0xEE00));
    frames = fresh();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FRAME(frames[0], claim(0xFE, EngineEcu::NAME));
}

TEST_F(EcuRun, ContendsForAnAddressWithALowerName) {
    m_ecu.setDm1(false);
    run(milliseconds(300));
    fresh();
    m_ecu.contend(0x80);
    host(claim(0x80, TOOL_NAME)); // the tool's claim: higher than the contender's
    host(request(TOOL, 0x80, 0xEE00));
    std::vector<CanFrame> frames = fresh();
    ASSERT_EQ(frames.size(), 3u);
    for (const CanFrame& frame : frames) {
        EXPECT_FRAME(frame, claim(0x80, EngineEcu::CONTENDER_NAME));
    }
    m_ecu.contend(std::nullopt);
    host(claim(0x80, TOOL_NAME));
    EXPECT_TRUE(fresh().empty());
}

TEST_F(EcuRun, TakesTransportsToItWholeOrAsTold) {
    m_ecu.setDm1(false);
    run(milliseconds(300));
    fresh();
    Bytes message(20);
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(i);
    }
    const auto packet = [&](std::uint8_t p_to, std::uint8_t p_sequence) {
        Bytes data{p_sequence};
        for (std::size_t i = 0; i < 7; ++i) {
            const std::size_t at = (p_sequence - 1u) * 7u + i;
            data.push_back(at < message.size() ? message[at] : 0xFF);
        }
        return CanFrame::j1939(7, 0xEB00, TOOL, p_to, data);
    };
    host(cm(TOOL, 0, {0x10, 20, 0, 3, 0xFF, 0x00, 0xEF, 0x00}, 6));
    for (std::uint8_t sequence = 1; sequence <= 3; ++sequence) {
        host(packet(0, sequence));
    }
    host(cm(TOOL, 0xFF, {0x20, 20, 0, 3, 0xFF, 0x01, 0xFF, 0x00}, 5));
    for (std::uint8_t sequence = 1; sequence <= 3; ++sequence) {
        host(packet(0xFF, sequence));
    }
    std::vector<CanFrame> frames = fresh();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FRAME(frames[0], cm(0, TOOL, {0x11, 3, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    EXPECT_FRAME(frames[1], cm(0, TOOL, {0x13, 20, 0, 3, 0xFF, 0x00, 0xEF, 0x00}));
    EXPECT_EQ(m_ecu.received(), (std::vector<EngineEcu::Received>{{0xEF00, 6, TOOL, 0, message},
                                                                  {0xFF01, 5, TOOL, 0xFF, message}}));

    m_ecu.setTransportAnswer(EngineEcu::TransportAnswer::Abort);
    host(cm(TOOL, 0, {0x10, 20, 0, 3, 0xFF, 0x00, 0xEF, 0x00}, 6));
    m_ecu.setTransportAnswer(EngineEcu::TransportAnswer::Ignore);
    host(cm(TOOL, 0, {0x10, 20, 0, 3, 0xFF, 0x00, 0xEF, 0x00}, 6));
    frames = fresh();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FRAME(frames[0], cm(0, TOOL, {0xFF, 2, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    EXPECT_EQ(m_ecu.received().size(), 2u);
}

} // namespace
