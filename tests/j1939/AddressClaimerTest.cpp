// Address claiming after J1939-81, with frames written out byte by byte and made-up times.
#include "J1939Test.h"

#include "adapter/j1939/AddressClaimer.h"

using namespace j1939test;

namespace {

constexpr HolderId CLIENT = 7;
constexpr HolderId OTHER_CLIENT = 8;
constexpr std::uint8_t ADDRESS = 0xF9;
constexpr std::uint64_t OUR_NAME = 0x8000'1234'5678'9ABCull;
constexpr std::uint64_t LOWER_NAME = 0x8000'1234'5678'9ABBull;
constexpr std::uint64_t HIGHER_NAME = 0x8000'1234'5678'9ABDull;

// Address Claimed (PGN 0xEE00, priority 6, to 255) from p_source with the NAME least significant byte
// first.
Frame claimed(std::uint8_t p_source, std::uint64_t p_name) {
    Frame frame = Frame::make(6, 0xEE00, p_source, 255, {});
    frame.length = 8;
    for (std::size_t i = 0; i < 8; ++i) {
        frame.bytes[i] = static_cast<std::uint8_t>(p_name >> (8 * i));
    }
    return frame;
}

Frame request(std::uint8_t p_destination, std::uint32_t p_pgn = 0xEE00, std::uint8_t p_from = 0x21) {
    return frame(6, 0xEA00, p_from, p_destination,
                 {static_cast<std::uint8_t>(p_pgn), static_cast<std::uint8_t>(p_pgn >> 8),
                  static_cast<std::uint8_t>(p_pgn >> 16)});
}

class ClaimRun : public ::testing::Test {
protected:
    bool claim(std::uint8_t p_address, std::uint64_t p_name = OUR_NAME, HolderId p_holder = CLIENT) {
        Actions out;
        const bool taken = m_claimer.claim(p_holder, p_address, p_name, m_now, out);
        collect(std::move(out));
        return taken;
    }
    void feed(const Frame& p_frame) { collect(m_claimer.onFrame(p_frame, m_now)); }
    void wait(milliseconds p_by) {
        const TimePoint target = m_now + p_by;
        while (m_claimer.deadline() && *m_claimer.deadline() <= target) {
            m_now = std::max(m_now, *m_claimer.deadline());
            collect(m_claimer.onTime(m_now));
        }
        m_now = target;
    }
    void collect(Actions&& p_actions) {
        m_sent.insert(m_sent.end(), p_actions.send.begin(), p_actions.send.end());
        m_outcomes.insert(m_outcomes.end(), p_actions.claims.begin(), p_actions.claims.end());
        EXPECT_TRUE(p_actions.deliver.empty());
        EXPECT_TRUE(p_actions.transfers.empty());
    }

    AddressClaimer m_claimer;
    TimePoint m_now{START};
    std::vector<Frame> m_sent;
    std::vector<ClaimOutcome> m_outcomes;
};

TEST_F(ClaimRun, AnUncontestedClaimIsOursAfter250Ms) {
    ASSERT_TRUE(claim(ADDRESS));
    ASSERT_EQ(m_sent.size(), 1u);
    const Frame expected = frame(6, 0xEE00, ADDRESS, 255, {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x00, 0x80});
    EXPECT_EQ(m_sent[0], expected);
    EXPECT_EQ(m_sent[0].identifier(), 0x18EEFFF9u);
    wait(milliseconds(249));
    EXPECT_TRUE(m_outcomes.empty());
    EXPECT_EQ(m_claimer.holding(ADDRESS)->state, AddressClaimer::State::Claiming);
    wait(milliseconds(1));
    EXPECT_EQ(m_outcomes, (std::vector<ClaimOutcome>{{CLIENT, ADDRESS, ClaimResult::Claimed}}));
    EXPECT_EQ(m_claimer.holding(ADDRESS)->state, AddressClaimer::State::Claimed);
    EXPECT_FALSE(m_claimer.deadline());
}

TEST_F(ClaimRun, AddressesAboveTheClaimableAreRefused) {
    EXPECT_FALSE(claim(254));
    EXPECT_FALSE(claim(255));
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(ClaimRun, AHigherNameIsAnsweredWithOurClaimBeforeAndAfterTheWait) {
    claim(ADDRESS);
    wait(milliseconds(100));
    feed(claimed(ADDRESS, HIGHER_NAME));
    wait(milliseconds(150));
    feed(claimed(ADDRESS, HIGHER_NAME));
    feed(claimed(ADDRESS, OUR_NAME)); // our own claim seen on the bus
    feed(claimed(0x22, LOWER_NAME)); // somebody else's address
    EXPECT_EQ(m_sent, std::vector<Frame>(3, claimed(ADDRESS, OUR_NAME)));
    EXPECT_EQ(m_outcomes, (std::vector<ClaimOutcome>{{CLIENT, ADDRESS, ClaimResult::Claimed}}));
}

TEST_F(ClaimRun, ALowerNameWinsAndWeCannotClaimDuringOrAfterTheWait) {
    for (const int at : {100, 400}) {
        SCOPED_TRACE(at);
        m_sent.clear();
        m_outcomes.clear();
        claim(ADDRESS);
        wait(milliseconds(at));
        feed(claimed(ADDRESS, LOWER_NAME));
        ASSERT_EQ(m_sent.size(), 2u);
        EXPECT_EQ(m_sent[1], claimed(254, OUR_NAME)) << "Cannot Claim Address: from 254 with our NAME";
        EXPECT_EQ(m_outcomes.back(), (ClaimOutcome{CLIENT, ADDRESS, ClaimResult::Lost}));
        EXPECT_FALSE(m_claimer.holding(ADDRESS));
        wait(milliseconds(1000));
        EXPECT_EQ(m_outcomes.back().result, ClaimResult::Lost) << "a lost claim never turns into a claimed one";
    }
}

TEST_F(ClaimRun, RequestsForAddressClaimedAreAnswered) {
    claim(ADDRESS);
    claim(0x80, HIGHER_NAME);
    wait(milliseconds(300));
    m_sent.clear();

    feed(request(255));
    EXPECT_EQ(m_sent, (std::vector<Frame>{claimed(0x80, HIGHER_NAME), claimed(ADDRESS, OUR_NAME)}));
    m_sent.clear();
    feed(request(ADDRESS, 0xEE00, 254)); // from the null address, as a device without one asks
    EXPECT_EQ(m_sent, (std::vector<Frame>{claimed(ADDRESS, OUR_NAME)}));
    m_sent.clear();
    feed(request(0x22));
    feed(request(255, 0xFEEC));
    EXPECT_TRUE(m_sent.empty());

    // A NAME that lost its address answers with Cannot Claim until its holder gives it up.
    feed(claimed(0x80, LOWER_NAME));
    m_sent.clear();
    feed(request(255));
    EXPECT_EQ(m_sent, (std::vector<Frame>{claimed(ADDRESS, OUR_NAME), claimed(254, HIGHER_NAME)}));
    m_claimer.release(CLIENT, 0x80);
    m_sent.clear();
    feed(request(255));
    EXPECT_EQ(m_sent, (std::vector<Frame>{claimed(ADDRESS, OUR_NAME)}));
}

TEST_F(ClaimRun, AHolderKeepsSeveralAddressesUntilItLetsThemGo) {
    claim(0x80);
    claim(0x81);
    claim(0x90, OUR_NAME, OTHER_CLIENT);
    wait(milliseconds(250));
    EXPECT_EQ(m_outcomes.size(), 3u);
    m_claimer.releaseAll(CLIENT);
    EXPECT_FALSE(m_claimer.holding(0x80));
    EXPECT_FALSE(m_claimer.holding(0x81));
    EXPECT_EQ(m_claimer.holding(0x90)->holder, OTHER_CLIENT);
    m_sent.clear();
    feed(claimed(0x80, LOWER_NAME));
    EXPECT_TRUE(m_sent.empty()) << "a released address is not defended";
}

TEST_F(ClaimRun, TwoHoldersOfThisSideContestOneAddressByName) {
    claim(ADDRESS, OUR_NAME, CLIENT);
    wait(milliseconds(300));
    claim(ADDRESS, HIGHER_NAME, OTHER_CLIENT);
    EXPECT_EQ(m_claimer.holding(ADDRESS)->holder, CLIENT);
    EXPECT_EQ(m_outcomes.back(), (ClaimOutcome{OTHER_CLIENT, ADDRESS, ClaimResult::Lost}));
    EXPECT_EQ(m_sent.back(), claimed(254, HIGHER_NAME));

    claim(ADDRESS, LOWER_NAME, OTHER_CLIENT);
    EXPECT_EQ(m_outcomes.back(), (ClaimOutcome{CLIENT, ADDRESS, ClaimResult::Lost}));
    EXPECT_EQ(m_sent.back(), claimed(ADDRESS, LOWER_NAME));
    wait(milliseconds(250));
    EXPECT_EQ(m_outcomes.back(), (ClaimOutcome{OTHER_CLIENT, ADDRESS, ClaimResult::Claimed}));
}

} // namespace
