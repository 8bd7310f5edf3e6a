#include "adapter/framers/HighSpeedJ1708Framer.h"
#include "adapter/link/ModeSwitch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace velkorrp;
using Bytes = std::vector<std::uint8_t>;
using Clock = ModeSwitch::Clock;
using std::chrono::milliseconds;

namespace {

const Bytes UP_REPLY{128, 254, 182, 3, 108, 9, 0}; // as the framer hands it on
const Bytes REFUSED{128, 254, 182, 3, 108, 9, 21};

// A switch with made-up time and what it released and requested so far.
class SwitchRun : public ::testing::Test {
protected:
    void arrive(const Bytes& p_bytes, LinkAction p_action = LinkAction::None) {
        m_switch.arrived(std::make_unique<Message>(1, p_bytes), p_action, m_now);
        collect();
    }
    void ack(std::uint8_t p_mode) {
        m_switch.acknowledged(p_mode, m_now);
        collect();
    }
    void advance(milliseconds p_by) {
        m_now += p_by;
        m_switch.tick(m_now);
        collect();
    }
    void collect() {
        while (std::unique_ptr<Message> message = m_switch.takeReleased()) {
            m_released.push_back(message->data());
        }
        if (const std::optional<std::int32_t> mode = m_switch.takeModeRequest()) {
            m_requests.push_back(*mode);
        }
    }

    HighSpeedJ1708Framer m_framer;
    ModeSwitch m_switch{m_framer, 5, 1000};
    Clock::time_point m_now{};
    std::vector<Bytes> m_released;
    std::vector<std::int32_t> m_requests;
};

TEST_F(SwitchRun, WithoutASwitchMessagesPassAtOnce) {
    arrive({1});
    arrive({2});
    EXPECT_EQ(m_released, (std::vector<Bytes>{{1}, {2}}));
    EXPECT_FALSE(m_switch.running());
    EXPECT_FALSE(m_switch.deadline());
}

TEST_F(SwitchRun, AnAcknowledgedSwitchUpReleasesWhatArrivedMeanwhileInOrder) {
    arrive(UP_REPLY, LinkAction::SwitchUp);
    EXPECT_TRUE(m_requests.empty()) << "the cable first gets its pause";
    ASSERT_TRUE(m_switch.deadline());
    EXPECT_EQ(*m_switch.deadline(), m_now + milliseconds(100));
    arrive({1});
    ack(7); // an answer during the pause belongs to an earlier request
    EXPECT_TRUE(m_released.empty());
    advance(milliseconds(100));
    EXPECT_EQ(m_requests, (std::vector<std::int32_t>{7}));
    arrive({2});
    EXPECT_TRUE(m_released.empty()) << "held until the acknowledgement";
    ack(7);
    EXPECT_EQ(m_released, (std::vector<Bytes>{UP_REPLY, {1}, {2}}));
    arrive({3});
    EXPECT_EQ(m_released.back(), Bytes{3});
    EXPECT_FALSE(m_switch.running());
}

TEST_F(SwitchRun, AMissingOrWrongAcknowledgementMarksTheRefusal) {
    arrive(UP_REPLY, LinkAction::SwitchUp);
    advance(milliseconds(100));
    arrive({1});
    advance(milliseconds(999));
    EXPECT_TRUE(m_released.empty());
    advance(milliseconds(1));
    EXPECT_EQ(m_released, (std::vector<Bytes>{REFUSED, {1}}));

    m_released.clear();
    arrive(UP_REPLY, LinkAction::SwitchUp);
    advance(milliseconds(100));
    ack(5);
    EXPECT_EQ(m_released, (std::vector<Bytes>{REFUSED}));
}

TEST_F(SwitchRun, ASwitchDownAsksAtOnceForTheProtocolsModeAndHoldsUntilAnswered) {
    arrive({0, 0}, LinkAction::SwitchDown);
    EXPECT_EQ(m_requests, (std::vector<std::int32_t>{5}));
    arrive({1});
    EXPECT_TRUE(m_released.empty());
    ack(5);
    EXPECT_EQ(m_released, (std::vector<Bytes>{{0, 0}, {1}}));
}

TEST_F(SwitchRun, RepliesBackToBackShareTheRunningSwitchAndNothingWaitsLongerThanIt) {
    // Up-replies at line rate: each arrives while the one before it is being switched.
    arrive(UP_REPLY, LinkAction::SwitchUp);
    for (int i = 0; i < 50; ++i) {
        advance(milliseconds(2));
        arrive(UP_REPLY, LinkAction::SwitchUp);
    }
    advance(milliseconds(1));
    ASSERT_EQ(m_requests, (std::vector<std::int32_t>{7}));
    advance(milliseconds(1000));
    EXPECT_EQ(m_released.size(), 51u);
    for (const Bytes& released : m_released) {
        EXPECT_EQ(released, REFUSED);
    }
    EXPECT_FALSE(m_switch.running());
}

TEST_F(SwitchRun, AMessageAskingForTheOtherSwitchWaitsForItsOwn) {
    arrive(UP_REPLY, LinkAction::SwitchUp);
    arrive({0, 0}, LinkAction::SwitchDown);
    arrive({1});
    advance(milliseconds(100));
    ack(7);
    EXPECT_EQ(m_released, (std::vector<Bytes>{UP_REPLY}));
    EXPECT_EQ(m_requests, (std::vector<std::int32_t>{7, 5}));
    ack(5);
    EXPECT_EQ(m_released, (std::vector<Bytes>{UP_REPLY, {0, 0}, {1}}));
}

TEST_F(SwitchRun, WhatIsHeldStaysWithinItsCapacity) {
    ModeSwitch small(m_framer, 5, 10);
    small.arrived(std::make_unique<Message>(1, Bytes{0, 0}), LinkAction::SwitchDown, m_now);
    for (std::uint8_t i = 1; i <= 20; ++i) {
        small.arrived(std::make_unique<Message>(1, Bytes{i, i, i}), LinkAction::None, m_now);
    }
    small.acknowledged(5, m_now);
    std::vector<Bytes> released;
    while (std::unique_ptr<Message> message = small.takeReleased()) {
        released.push_back(message->data());
    }
    // The newest that fit, oldest first.
    ASSERT_FALSE(released.empty());
    EXPECT_LE(released.size(), 4u);
    EXPECT_EQ(released.back(), (Bytes{20, 20, 20}));
}

} // namespace
