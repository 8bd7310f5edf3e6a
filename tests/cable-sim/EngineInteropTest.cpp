// The library's J1939 machines (adapter/j1939) against the simulator's engine ECU, two implementations
// written apart from the same documents: each side's frames go to the other at once, and time is made
// up, the ECU ticking at its own rate and the machines called at their deadlines as the link calls them.

#include "EngineEcu.h"
#include "adapter/j1939/AddressClaimer.h"
#include "adapter/j1939/TransportReceiver.h"
#include "adapter/j1939/TransportSender.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

namespace j1939 = velkorrp::j1939;
using cablesim::Bytes;
using cablesim::CanFrame;
using cablesim::EngineEcu;
using std::chrono::milliseconds;

constexpr std::uint8_t TOOL = 0xF9;
constexpr std::uint64_t TOOL_NAME = 0xA000'0000'0000'0042ULL;
constexpr j1939::HolderId CLIENT = 1;

class Bus : public ::testing::Test {
protected:
    Bus() {
        m_ecu.attach([this](const cablesim::BusModule&, const Bytes& p_payload) {
            const CanFrame frame = *CanFrame::fromPayload(p_payload);
            m_toTool.push_back(j1939::Frame::fromIdentifier(frame.id, frame.data));
            return true;
        });
    }

    void fromTool(j1939::Actions&& p_actions) {
        for (const j1939::Frame& frame : p_actions.send) {
            const auto data = frame.data();
            m_toEcu.push_back(CanFrame{frame.identifier(), Bytes(data.begin(), data.end())});
        }
        m_delivered.insert(m_delivered.end(), p_actions.deliver.begin(), p_actions.deliver.end());
        m_transfers.insert(m_transfers.end(), p_actions.transfers.begin(), p_actions.transfers.end());
        for (const j1939::ClaimOutcome& outcome : p_actions.claims) {
            m_claims.push_back(outcome);
            m_receiver.setHeld(outcome.address, outcome.result == j1939::ClaimResult::Claimed);
        }
    }
    void exchange() {
        while (!m_toTool.empty() || !m_toEcu.empty()) {
            while (!m_toEcu.empty()) {
                const CanFrame frame = m_toEcu.front();
                m_toEcu.pop_front();
                m_ecu.hostFrame(frame, m_now);
            }
            while (!m_toTool.empty()) {
                const j1939::Frame frame = m_toTool.front();
                m_toTool.pop_front();
                fromTool(m_receiver.onFrame(frame, m_now));
                fromTool(m_sender.onFrame(frame, m_now));
                fromTool(m_claimer.onFrame(frame, m_now));
            }
        }
    }
    void run(milliseconds p_for) {
        const auto end = m_now + p_for;
        for (; m_now < end; m_now += milliseconds(5)) {
            if (m_now >= m_nextTick) {
                m_ecu.tick(m_now);
                m_nextTick = m_now + EngineEcu::TICK;
            }
            exchange();
            fromTool(m_receiver.onTime(m_now));
            fromTool(m_claimer.onTime(m_now));
            while (m_sender.deadline() && *m_sender.deadline() <= m_now) {
                fromTool(m_sender.onTime(m_now));
                exchange();
            }
            exchange();
        }
    }
    void claimToolAddress() {
        j1939::Actions out;
        ASSERT_TRUE(m_claimer.claim(CLIENT, TOOL, TOOL_NAME, m_now, out));
        fromTool(std::move(out));
        run(milliseconds(300));
    }
    void send(j1939::Frame p_frame) { fromTool(j1939::Actions{{p_frame}, {}, {}, {}}); }

    EngineEcu m_ecu;
    j1939::TransportReceiver m_receiver;
    j1939::TransportSender m_sender;
    j1939::AddressClaimer m_claimer;
    EngineEcu::Clock::time_point m_now{EngineEcu::Clock::time_point{} + std::chrono::hours(1)};
    EngineEcu::Clock::time_point m_nextTick{};
    std::deque<j1939::Frame> m_toTool;
    std::deque<CanFrame> m_toEcu;
    std::vector<j1939::Message> m_delivered;
    std::vector<j1939::TransferOutcome> m_transfers;
    std::vector<j1939::ClaimOutcome> m_claims;
};

// The VIN and its delimiter, as the engine sends it.
Bytes vin() {
    Bytes bytes(EngineEcu::VIN.begin(), EngineEcu::VIN.end());
    bytes.push_back('*');
    return bytes;
}

j1939::Frame vinRequest(std::uint8_t p_to) {
    const Bytes data{0xEC, 0xFE, 0x00};
    return j1939::Frame::make(6, j1939::PGN_REQUEST, TOOL, p_to, data);
}

TEST_F(Bus, AToolClaimsReadsTheDm1AndAsksForTheVin) {
    claimToolAddress();
    ASSERT_EQ(m_claims, (std::vector<j1939::ClaimOutcome>{{CLIENT, TOOL, j1939::ClaimResult::Claimed}}));
    run(milliseconds(1100));
    ASSERT_FALSE(m_delivered.empty());
    const j1939::Message& dm1 = m_delivered.front();
    EXPECT_EQ(dm1.pgn, EngineEcu::PGN_DM1);
    EXPECT_EQ(dm1.source, 0);
    EXPECT_EQ(dm1.destination, 255);
    EXPECT_EQ(dm1.priority, 6);
    EXPECT_EQ(dm1.data, Bytes(EngineEcu::DM1.begin(), EngineEcu::DM1.end()));

    m_ecu.setDm1(false);
    run(milliseconds(200));
    m_delivered.clear();
    send(vinRequest(0));
    run(milliseconds(500));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].pgn, EngineEcu::PGN_VEHICLE_IDENTIFICATION);
    EXPECT_EQ(m_delivered[0].destination, TOOL);
    EXPECT_EQ(m_delivered[0].data, vin());
    EXPECT_EQ(m_receiver.sessionCount(), 0u);
}

TEST_F(Bus, AMissingPacketOfTheVinIsAskedForAgain) {
    m_ecu.setDm1(false);
    claimToolAddress();
    // Packet 1 of the first window (1 and 2) does not come; packet 2 ends the window and shows the gap.
    m_ecu.skipPacketOnce(1);
    send(vinRequest(0));
    run(milliseconds(500));
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].data, vin());
}

TEST_F(Bus, TheEngineTakesTheToolsTransportsBothWays) {
    m_ecu.setDm1(false);
    claimToolAddress();
    j1939::Message message;
    message.priority = 6;
    message.pgn = 0xEF00;
    message.source = TOOL;
    message.destination = 0;
    for (std::size_t i = 0; i < 1785; ++i) {
        message.data.push_back(static_cast<std::uint8_t>(i * 13));
    }
    j1939::TransportSender::Started started = m_sender.start(message, false, m_now);
    fromTool(std::move(started.actions));
    run(milliseconds(2000));
    message.pgn = 0xFF01;
    message.data.resize(30);
    started = m_sender.start(message, true, m_now);
    fromTool(std::move(started.actions));
    run(milliseconds(1000));

    ASSERT_EQ(m_transfers.size(), 2u);
    EXPECT_EQ(m_transfers[0].result, j1939::TransferResult::Completed);
    EXPECT_EQ(m_transfers[1].result, j1939::TransferResult::Completed);
    const std::vector<EngineEcu::Received> received = m_ecu.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].data.size(), 1785u);
    EXPECT_EQ(received[0].pgn, 0xEF00u);
    EXPECT_EQ(received[1].data, message.data);
    EXPECT_EQ(received[1].destination, 0xFF);
}

TEST_F(Bus, AToolLosesAnAddressTheEngineContendsFor) {
    m_ecu.setDm1(false);
    run(milliseconds(300));
    m_ecu.contend(TOOL);
    claimToolAddress();
    ASSERT_EQ(m_claims, (std::vector<j1939::ClaimOutcome>{{CLIENT, TOOL, j1939::ClaimResult::Lost}}));
    EXPECT_FALSE(m_claimer.holding(TOOL));

    // The engine does not answer a VIN request from an address that lost its claim.
    m_ecu.contend(std::nullopt);
    send(vinRequest(0));
    run(milliseconds(500));
    EXPECT_TRUE(m_delivered.empty());
}

TEST_F(Bus, ASilentOrRefusingEngineFailsTheToolsTransfer) {
    m_ecu.setDm1(false);
    claimToolAddress();
    j1939::Message message;
    message.pgn = 0xEF00;
    message.source = TOOL;
    message.destination = 0;
    message.data.assign(100, 0x55);
    m_ecu.setTransportAnswer(EngineEcu::TransportAnswer::Abort);
    fromTool(std::move(m_sender.start(message, false, m_now).actions));
    run(milliseconds(100));
    m_ecu.setTransportAnswer(EngineEcu::TransportAnswer::Ignore);
    const auto began = m_now;
    fromTool(std::move(m_sender.start(message, false, m_now).actions));
    run(milliseconds(1300));
    ASSERT_EQ(m_transfers.size(), 2u);
    EXPECT_EQ(m_transfers[0].result, j1939::TransferResult::Aborted);
    EXPECT_EQ(m_transfers[0].reason, j1939::AbortReason::NoResources);
    EXPECT_EQ(m_transfers[1].result, j1939::TransferResult::TimedOut);
    EXPECT_LE(m_now - began, milliseconds(1300));
}

} // namespace
