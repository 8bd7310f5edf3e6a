#include "adapter/framers/J1708Framer.h"
#include "adapter/framers/HighSpeedJ1708Framer.h"
#include "adapter/framers/filters/J1708Filter.h"
#include "adapter/LibraryGlobals.h"
#include "adapter/LinkModeControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace velkorrp;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Stands in for the client device: records the mode requests and answers every wait as told.
class FakeLink : public LinkModeControl {
public:
    explicit FakeLink(bool acknowledges) : m_acknowledges(acknowledges) {}

    void sendModeRequest(std::int32_t mode) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(mode);
    }
    bool waitForModeAck(std::int32_t mode, std::int32_t seconds) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waits.emplace_back(mode, seconds);
        return m_acknowledges;
    }
    std::vector<std::int32_t> requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> waits() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waits;
    }

private:
    const bool m_acknowledges;
    mutable std::mutex m_mutex;
    std::vector<std::int32_t> m_requests;
    std::vector<std::pair<std::int32_t, std::int32_t>> m_waits;
};

Bytes encoded(Protocol& protocol, const Bytes& clientBytes) {
    Bytes out;
    EXPECT_TRUE(protocol.encode(Message(1, clientBytes), out));
    return out;
}

std::optional<Bytes> followUp(Protocol& protocol, const Bytes& clientBytes) {
    Bytes out;
    if (!protocol.followUp(Message(1, clientBytes), out)) {
        EXPECT_TRUE(out.empty());
        return std::nullopt;
    }
    return out;
}

std::optional<Bytes> decoded(Protocol& protocol, const Bytes& payload) {
    Message message(1);
    if (!protocol.decode(payload, message)) {
        return std::nullopt;
    }
    return message.data();
}

TEST(J1708Protocol, ChecksumAddedAndCheckedOnlyWhileHandlingIsOn) {
    struct Case {
        const char* name;
        std::int32_t mode;
        Bytes client;
        Bytes payload;
    };
    const Case sends[] = {
        {"on: checksum appended, priority left out", 1, {8, 0x80, 0x54, 0x10}, {0x80, 0x54, 0x10, 0x1C}},
        {"off: bytes after the priority unchanged", 0, {8, 0x80, 0x54, 0x10, 0x33}, {0x80, 0x54, 0x10, 0x33}},
        {"on: priority only gives the checksum 0", 1, {8}, {0x00}},
        {"off: priority only gives nothing", 0, {8}, {}},
        {"on: empty message", 1, {}, {0x00}},
    };
    for (const Case& c : sends) {
        J1708Protocol framer;
        framer.setChecksumMode(c.mode);
        EXPECT_EQ(encoded(framer, c.client), c.payload) << c.name;
        EXPECT_FALSE(followUp(framer, c.client)) << c.name;
    }

    struct ReceiveCase {
        const char* name;
        std::int32_t mode;
        Bytes payload;
        std::optional<Bytes> client;
    };
    const ReceiveCase receives[] = {
        {"on: checksum checked and removed", 1, {0x80, 0x54, 0x10, 0x1C}, Bytes{0x80, 0x54, 0x10}},
        {"on: bad checksum dropped", 1, {0x80, 0x54, 0x10, 0x1D}, std::nullopt},
        {"on: one byte dropped", 1, {0x00}, std::nullopt},
        {"on: empty dropped", 1, {}, std::nullopt},
        {"on: two bytes, MID and checksum", 1, {0x80, 0x80}, Bytes{0x80}},
        {"off: bad checksum delivered whole", 0, {0x80, 0x54, 0x10, 0x1D}, Bytes{0x80, 0x54, 0x10, 0x1D}},
        {"off: one byte delivered", 0, {0x80}, Bytes{0x80}},
    };
    for (const ReceiveCase& c : receives) {
        J1708Protocol framer;
        framer.setAllFiltersToPass();
        framer.setChecksumMode(c.mode);
        EXPECT_EQ(decoded(framer, c.payload), c.client) << c.name;
    }
}

TEST(J1708Protocol, FiltersSeeTheMidAndANewFramerRefusesEverything) {
    J1708Protocol framer;
    const Bytes payload{0x80, 0x54, 0x10, 0x1C};
    EXPECT_FALSE(decoded(framer, payload));
    const Bytes mids{0x8C, 0x80};
    framer.addFilter(std::make_unique<J1708Filter>(mids.data(), std::int16_t{2}));
    EXPECT_TRUE(decoded(framer, payload));
    EXPECT_FALSE(decoded(framer, {0x81, 0x54, 0x10, 0x1B}));
}

TEST(J1708Protocol, EchoLeavesOutThePriority) {
    J1708Protocol framer;
    Message message(1, Bytes{8, 0x80, 0x54, 0x10});
    framer.prepareEcho(message);
    ASSERT_EQ(message.size(), 8);
    EXPECT_EQ(Bytes(message.data().begin() + 4, message.data().end()), (Bytes{1, 0x80, 0x54, 0x10}));
}

TEST(HighSpeedJ1708Protocol, RequestsToTheModulesAreRewrittenAndTheOneTo143IsRepeatedTo128) {
    struct Case {
        const char* name;
        std::int32_t mode;
        Bytes client;
        Bytes first;
        std::optional<Bytes> second;
    };
    const Case cases[] = {
        {"to 128", 1, {3, 182, 254, 128, 2, 108, 9}, {182, 254, 128, 2, 108, 125, 0xE1}, std::nullopt},
        {"to 128, any priority",
         1,
         {0, 182, 254, 128, 2, 108, 9},
         {182, 254, 128, 2, 108, 125, 0xE1},
         std::nullopt},
        {"to 143",
         1,
         {3, 182, 254, 143, 2, 108, 9},
         {182, 254, 143, 2, 108, 125, 0xD2},
         Bytes{182, 254, 128, 2, 108, 125, 0xE1}},
        {"eight bytes with checksum off match no pattern",
         0,
         {3, 182, 254, 128, 2, 108, 9, 0x55},
         {182, 254, 128, 2, 108, 9, 0x55},
         std::nullopt},
        {"other request", 1, {3, 182, 254, 129, 2, 108, 9}, {182, 254, 129, 2, 108, 9, 0x54}, std::nullopt},
    };
    for (const Case& c : cases) {
        HighSpeedJ1708Protocol framer;
        framer.setChecksumMode(c.mode);
        EXPECT_EQ(encoded(framer, c.client), c.first) << c.name;
        EXPECT_EQ(followUp(framer, c.client), c.second) << c.name;
    }
}

class HighSpeedReceive : public ::testing::Test {
protected:
    void SetUp() override {
        g_zeroMessageCount = 0;
        m_framer.setAllFiltersToPass();
    }
    void TearDown() override { g_zeroMessageCount = 0; }

    HighSpeedJ1708Protocol m_framer;
};

TEST_F(HighSpeedReceive, AnUpwardReplySwitchesTheCableToMode7) {
    struct Case {
        const char* name;
        std::int32_t mode;
        bool acknowledged;
        Bytes payload;
        Bytes client;
    };
    const Case cases[] = {
        {"on, acknowledged", 1, true, {128, 254, 182, 3, 108, 125, 0, 0xE0}, {128, 254, 182, 3, 108, 9, 0}},
        {"on, refused", 1, false, {128, 254, 182, 3, 108, 125, 0, 0xE0}, {128, 254, 182, 3, 108, 9, 21}},
        {"off, acknowledged",
         0,
         true,
         {128, 254, 182, 3, 108, 125, 0, 0xE0},
         {128, 254, 182, 3, 108, 9, 0, 0x54}},
        {"off, refused",
         0,
         false,
         {128, 254, 182, 3, 108, 125, 0, 0xE0},
         {128, 254, 182, 3, 108, 9, 21, 0x3F}},
        {"on, from 143, acknowledged",
         1,
         true,
         {143, 254, 182, 3, 108, 125, 0, 0xD1},
         {143, 254, 182, 3, 108, 9, 0}},
    };
    for (const Case& c : cases) {
        HighSpeedJ1708Protocol framer;
        framer.setAllFiltersToPass();
        framer.setChecksumMode(c.mode);
        FakeLink link(c.acknowledged);
        framer.setDevice(&link);
        EXPECT_EQ(decoded(framer, c.payload), c.client) << c.name;
        EXPECT_EQ(link.requests(), (std::vector<std::int32_t>{7})) << c.name;
        EXPECT_EQ(link.waits(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 1}})) << c.name;
    }
}

TEST_F(HighSpeedReceive, WithoutADeviceTheSwitchUpFails) {
    EXPECT_EQ(decoded(m_framer, {128, 254, 182, 3, 108, 125, 0, 0xE0}),
              (Bytes{128, 254, 182, 3, 108, 9, 21}));
}

TEST_F(HighSpeedReceive, ADownwardNoticeSwitchesTheCableBackToMode5) {
    FakeLink link(false);
    m_framer.setDevice(&link);
    // 128, 254, 182, 3, 108, 49 with any seventh byte, then its checksum.
    EXPECT_EQ(decoded(m_framer, {128, 254, 182, 3, 108, 49, 7, 37}), (Bytes{128, 254, 182, 3, 108, 49, 7}));
    EXPECT_EQ(decoded(m_framer, {143, 254, 182, 3, 108, 49, 0, 29}), (Bytes{143, 254, 182, 3, 108, 49, 0}));
    EXPECT_EQ(link.requests(), (std::vector<std::int32_t>{5, 5}));
    EXPECT_EQ(link.waits(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, 1}, {5, 1}}));
    // Other traffic switches nothing.
    EXPECT_EQ(decoded(m_framer, {0x80, 0x54, 0x10, 0x1C}), (Bytes{0x80, 0x54, 0x10}));
    EXPECT_EQ(link.requests().size(), 2u);
}

TEST_F(HighSpeedReceive, TheThirdAllZeroMessageInARowSwitchesDown) {
    FakeLink link(true);
    m_framer.setDevice(&link);
    const Bytes zero{0, 0};
    const Bytes other{0x80, 0x80};
    const struct {
        const Bytes& payload;
        std::size_t requestsAfter;
    } steps[] = {
        {zero, 0}, {zero, 0}, {other, 0}, // a non-zero message restarts the count
        {zero, 0}, {zero, 0}, {zero, 1},  // third in a row
        {zero, 1}, {zero, 1}, {zero, 2},  // the count restarted at the switch
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_TRUE(decoded(m_framer, steps[i].payload)) << "step " << i;
        EXPECT_EQ(link.requests().size(), steps[i].requestsAfter) << "step " << i;
    }
    EXPECT_EQ(link.requests(), (std::vector<std::int32_t>{5, 5}));
    // A dropped frame does not touch the count.
    EXPECT_FALSE(decoded(m_framer, {0, 1}));
    EXPECT_EQ(g_zeroMessageCount.load(), 0u);
}

TEST_F(HighSpeedReceive, ChecksumModeOffLengthensTheReceivedPatternsOnce) {
    FakeLink link(true);
    m_framer.setDevice(&link);
    m_framer.setChecksumMode(0);
    m_framer.setChecksumMode(0);
    // The reply keeps its checksum and still matches: the patterns grew by one byte, not two.
    EXPECT_EQ(decoded(m_framer, {128, 254, 182, 3, 108, 125, 0, 0xE0}),
              (Bytes{128, 254, 182, 3, 108, 9, 0, 0x54}));
    EXPECT_EQ(decoded(m_framer, {128, 254, 182, 3, 108, 49, 7, 37}),
              (Bytes{128, 254, 182, 3, 108, 49, 7, 37}));
    EXPECT_EQ(link.requests(), (std::vector<std::int32_t>{7, 5}));

    m_framer.setChecksumMode(1);
    m_framer.setChecksumMode(1);
    EXPECT_EQ(decoded(m_framer, {128, 254, 182, 3, 108, 125, 0, 0xE0}), (Bytes{128, 254, 182, 3, 108, 9, 0}));
    EXPECT_EQ(link.requests(), (std::vector<std::int32_t>{7, 5, 7}));
}

TEST_F(HighSpeedReceive, ChecksumModeChangesNeverSplitADecode) {
    // A downward notice matches in either mode as long as the mode and the patterns agree, so every
    // decode must ask for mode 5 exactly once, however the client's changes interleave.
    FakeLink link(true);
    m_framer.setDevice(&link);
    const Bytes notice{128, 254, 182, 3, 108, 49, 7, 37};
    constexpr int DECODES = 2000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int i = 0; i < DECODES; ++i) {
            Message message(1);
            EXPECT_TRUE(m_framer.decode(notice, message));
        }
        done = true;
    });
    std::int32_t mode = 0;
    while (!done.load()) {
        m_framer.setChecksumMode(mode);
        mode = 1 - mode;
    }
    reader.join();
    EXPECT_EQ(link.requests().size(), static_cast<std::size_t>(DECODES));
}

} // namespace
