#include "adapter/framers/HighSpeedJ1708Framer.h"
#include "adapter/framers/J1708Framer.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/framers/filters/J1708Filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace velkorrp;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes encoded(Framer& p_framer, const Bytes& p_clientBytes) {
    Bytes out;
    EXPECT_TRUE(p_framer.encode(Message(1, p_clientBytes), out));
    return out;
}

std::optional<Bytes> followUp(Framer& p_framer, const Bytes& p_clientBytes) {
    Bytes out;
    if (!p_framer.followUp(Message(1, p_clientBytes), out)) {
        EXPECT_TRUE(out.empty());
        return std::nullopt;
    }
    return out;
}

struct Result {
    std::optional<Bytes> client;
    LinkAction action{LinkAction::None};
};

Result decodedWith(Framer& p_framer, const FilterSet& p_filters, const Bytes& p_payload) {
    Message message(1);
    const Decoded decoded = p_framer.decode(p_payload, p_filters, message);
    if (!decoded.deliver) {
        EXPECT_EQ(decoded.action, LinkAction::None);
        return {};
    }
    return {message.data(), decoded.action};
}

// A filter set that passes everything.
const FilterSet& passAll() {
    static FilterSet filters;
    filters.setAllFiltersToPass();
    return filters;
}

std::optional<Bytes> decoded(Framer& p_framer, const Bytes& p_payload) {
    const Result result = decodedWith(p_framer, passAll(), p_payload);
    EXPECT_EQ(result.action, LinkAction::None);
    return result.client;
}

TEST(J1708Framer, ChecksumAddedAndCheckedOnlyWhileHandlingIsOn) {
    struct Case {
        const char* name;
        bool checksum;
        Bytes client;
        Bytes payload;
    };
    const Case sends[] = {
        {"on: checksum appended, priority left out", true, {8, 0x80, 0x54, 0x10}, {0x80, 0x54, 0x10, 0x1C}},
        {"off: bytes after the priority unchanged", false, {8, 0x80, 0x54, 0x10, 0x33}, {0x80, 0x54, 0x10, 0x33}},
        {"on: priority only gives the checksum 0", true, {8}, {0x00}},
        {"off: priority only gives nothing", false, {8}, {}},
        {"on: empty message", true, {}, {0x00}},
    };
    for (const Case& c : sends) {
        J1708Framer framer;
        framer.setChecksumHandling(c.checksum);
        EXPECT_EQ(encoded(framer, c.client), c.payload) << c.name;
        EXPECT_FALSE(followUp(framer, c.client)) << c.name;
    }

    struct ReceiveCase {
        const char* name;
        bool checksum;
        Bytes payload;
        std::optional<Bytes> client;
    };
    const ReceiveCase receives[] = {
        {"on: checksum checked and removed", true, {0x80, 0x54, 0x10, 0x1C}, Bytes{0x80, 0x54, 0x10}},
        {"on: bad checksum dropped", true, {0x80, 0x54, 0x10, 0x1D}, std::nullopt},
        {"on: one byte dropped", true, {0x00}, std::nullopt},
        {"on: empty dropped", true, {}, std::nullopt},
        {"on: two bytes, MID and checksum", true, {0x80, 0x80}, Bytes{0x80}},
        {"off: bad checksum delivered whole", false, {0x80, 0x54, 0x10, 0x1D}, Bytes{0x80, 0x54, 0x10, 0x1D}},
        {"off: one byte delivered", false, {0x80}, Bytes{0x80}},
    };
    for (const ReceiveCase& c : receives) {
        J1708Framer framer;
        framer.setChecksumHandling(c.checksum);
        EXPECT_EQ(decoded(framer, c.payload), c.client) << c.name;
    }
}

TEST(J1708Framer, FiltersSeeTheMidAndANewFilterSetRefusesEverything) {
    J1708Framer framer;
    FilterSet filters;
    const Bytes payload{0x80, 0x54, 0x10, 0x1C};
    EXPECT_FALSE(decodedWith(framer, filters, payload).client);
    const Bytes mids{0x8C, 0x80};
    filters.addFilter(std::make_unique<J1708Filter>(mids.data(), std::int16_t{2}));
    EXPECT_TRUE(decodedWith(framer, filters, payload).client);
    EXPECT_FALSE(decodedWith(framer, filters, {0x81, 0x54, 0x10, 0x1B}).client);
}

TEST(J1708Framer, EchoLeavesOutThePriority) {
    J1708Framer framer;
    Message message(1, Bytes{8, 0x80, 0x54, 0x10});
    framer.prepareEcho(message);
    ASSERT_EQ(message.size(), 8);
    EXPECT_EQ(Bytes(message.data().begin() + 4, message.data().end()), (Bytes{1, 0x80, 0x54, 0x10}));
}

TEST(HighSpeedJ1708Framer, RequestsToTheModulesAreRewrittenAndTheOneTo143IsRepeatedTo128) {
    struct Case {
        const char* name;
        bool checksum;
        Bytes client;
        Bytes first;
        std::optional<Bytes> second;
    };
    const Case cases[] = {
        {"to 128", true, {3, 182, 254, 128, 2, 108, 9}, {182, 254, 128, 2, 108, 125, 0xE1}, std::nullopt},
        {"to 128, any priority",
         true,
         {0, 182, 254, 128, 2, 108, 9},
         {182, 254, 128, 2, 108, 125, 0xE1},
         std::nullopt},
        {"to 143",
         true,
         {3, 182, 254, 143, 2, 108, 9},
         {182, 254, 143, 2, 108, 125, 0xD2},
         Bytes{182, 254, 128, 2, 108, 125, 0xE1}},
        {"eight bytes with checksum off match no pattern",
         false,
         {3, 182, 254, 128, 2, 108, 9, 0x55},
         {182, 254, 128, 2, 108, 9, 0x55},
         std::nullopt},
        {"other request", true, {3, 182, 254, 129, 2, 108, 9}, {182, 254, 129, 2, 108, 9, 0x54}, std::nullopt},
    };
    for (const Case& c : cases) {
        HighSpeedJ1708Framer framer;
        framer.setChecksumHandling(c.checksum);
        EXPECT_EQ(encoded(framer, c.client), c.first) << c.name;
        EXPECT_EQ(followUp(framer, c.client), c.second) << c.name;
    }
}

TEST(HighSpeedJ1708Framer, AnUpwardReplyAsksForTheSwitchUpAndARefusalIsMarked) {
    struct Case {
        const char* name;
        bool checksum;
        Bytes payload;
        Bytes client;  // as decoded
        Bytes refused; // after markSwitchRefused
    };
    const Case cases[] = {
        {"on, from 128",
         true,
         {128, 254, 182, 3, 108, 125, 0, 0xE0},
         {128, 254, 182, 3, 108, 9, 0},
         {128, 254, 182, 3, 108, 9, 21}},
        {"off, from 128: checksum renewed each time",
         false,
         {128, 254, 182, 3, 108, 125, 0, 0xE0},
         {128, 254, 182, 3, 108, 9, 0, 0x54},
         {128, 254, 182, 3, 108, 9, 21, 0x3F}},
        {"on, from 143",
         true,
         {143, 254, 182, 3, 108, 125, 0, 0xD1},
         {143, 254, 182, 3, 108, 9, 0},
         {143, 254, 182, 3, 108, 9, 21}},
    };
    for (const Case& c : cases) {
        HighSpeedJ1708Framer framer;
        framer.setChecksumHandling(c.checksum);
        Message message(1);
        const Decoded decoded = framer.decode(c.payload, passAll(), message);
        EXPECT_TRUE(decoded.deliver) << c.name;
        EXPECT_EQ(decoded.action, LinkAction::SwitchUp) << c.name;
        EXPECT_EQ(message.data(), c.client) << c.name;
        framer.markSwitchRefused(message);
        EXPECT_EQ(message.data(), c.refused) << c.name;
    }
}

// The switch belongs to the client's conversation: a reply its filters refuse asks for none, and
// all-zero messages it does not see are not counted.
TEST(HighSpeedJ1708Framer, OnlyMessagesTheFiltersPassMoveTheCable) {
    HighSpeedJ1708Framer framer;
    FilterSet only130;
    const std::uint8_t mid130 = 130;
    ASSERT_TRUE(only130.addFromCommand(FilterKind::J1708, &mid130, 1));
    Message message(1);
    const Decoded refused = framer.decode(Bytes{128, 254, 182, 3, 108, 125, 0, 0xE0}, only130, message);
    EXPECT_FALSE(refused.deliver);
    EXPECT_EQ(refused.action, LinkAction::None);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(decodedWith(framer, only130, {0, 0, 0, 0}).action, LinkAction::None);
    }
    EXPECT_EQ(decodedWith(framer, passAll(), {128, 254, 182, 3, 108, 125, 0, 0xE0}).action, LinkAction::SwitchUp);
}

TEST(HighSpeedJ1708Framer, ADownwardNoticeAsksForTheSwitchDown) {
    HighSpeedJ1708Framer framer;
    // 128, 254, 182, 3, 108, 49 with any seventh byte, then its checksum.
    Result result = decodedWith(framer, passAll(), {128, 254, 182, 3, 108, 49, 7, 37});
    EXPECT_EQ(result.client, (Bytes{128, 254, 182, 3, 108, 49, 7}));
    EXPECT_EQ(result.action, LinkAction::SwitchDown);
    result = decodedWith(framer, passAll(), {143, 254, 182, 3, 108, 49, 0, 29});
    EXPECT_EQ(result.client, (Bytes{143, 254, 182, 3, 108, 49, 0}));
    EXPECT_EQ(result.action, LinkAction::SwitchDown);
    // Other traffic asks for nothing.
    EXPECT_EQ(decoded(framer, {0x80, 0x54, 0x10, 0x1C}), (Bytes{0x80, 0x54, 0x10}));
}

TEST(HighSpeedJ1708Framer, TheThirdAllZeroMessageInARowSwitchesDown) {
    HighSpeedJ1708Framer framer;
    const Bytes zero{0, 0};
    const Bytes other{0x80, 0x80};
    const struct {
        const Bytes& payload;
        LinkAction action;
    } steps[] = {
        {zero, LinkAction::None},  {zero, LinkAction::None}, {other, LinkAction::None}, // a non-zero message restarts
        {zero, LinkAction::None},  {zero, LinkAction::None}, {zero, LinkAction::SwitchDown}, // third in a row
        {zero, LinkAction::None},  {zero, LinkAction::None}, {zero, LinkAction::SwitchDown}, // restarted at the switch
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Result result = decodedWith(framer, passAll(), steps[i].payload);
        EXPECT_TRUE(result.client) << "step " << i;
        EXPECT_EQ(result.action, steps[i].action) << "step " << i;
    }
    // A dropped frame does not touch the count; each framer counts its own messages.
    EXPECT_FALSE(decodedWith(framer, passAll(), {0, 1}).client);
    HighSpeedJ1708Framer other1;
    EXPECT_EQ(decodedWith(framer, passAll(), zero).action, LinkAction::None);
    EXPECT_EQ(decodedWith(other1, passAll(), zero).action, LinkAction::None);
    EXPECT_EQ(decodedWith(framer, passAll(), zero).action, LinkAction::None);
    EXPECT_EQ(decodedWith(framer, passAll(), zero).action, LinkAction::SwitchDown);
}

TEST(HighSpeedJ1708Framer, ChecksumHandlingOffLengthensTheReceivedPatternsOnce) {
    HighSpeedJ1708Framer framer;
    framer.setChecksumHandling(false);
    framer.setChecksumHandling(false);
    // The reply keeps its checksum and still matches: the patterns grew by one byte, not two.
    Result result = decodedWith(framer, passAll(), {128, 254, 182, 3, 108, 125, 0, 0xE0});
    EXPECT_EQ(result.client, (Bytes{128, 254, 182, 3, 108, 9, 0, 0x54}));
    EXPECT_EQ(result.action, LinkAction::SwitchUp);
    result = decodedWith(framer, passAll(), {128, 254, 182, 3, 108, 49, 7, 37});
    EXPECT_EQ(result.client, (Bytes{128, 254, 182, 3, 108, 49, 7, 37}));
    EXPECT_EQ(result.action, LinkAction::SwitchDown);

    framer.setChecksumHandling(true);
    framer.setChecksumHandling(true);
    result = decodedWith(framer, passAll(), {128, 254, 182, 3, 108, 125, 0, 0xE0});
    EXPECT_EQ(result.client, (Bytes{128, 254, 182, 3, 108, 9, 0}));
    EXPECT_EQ(result.action, LinkAction::SwitchUp);
}

TEST(HighSpeedJ1708Framer, ChecksumHandlingChangesNeverSplitADecode) {
    // A downward notice matches in either setting as long as the setting and the patterns agree, so
    // every decode must ask for the switch down, however the client's changes interleave.
    HighSpeedJ1708Framer framer;
    const Bytes notice{128, 254, 182, 3, 108, 49, 7, 37};
    constexpr int DECODES = 2000;
    std::atomic<bool> done{false};
    int switches = 0;
    std::thread reader([&] {
        for (int i = 0; i < DECODES; ++i) {
            Message message(1);
            const Decoded decoded = framer.decode(notice, passAll(), message);
            switches += decoded.deliver && decoded.action == LinkAction::SwitchDown ? 1 : 0;
        }
        done = true;
    });
    bool on = false;
    while (!done.load()) {
        framer.setChecksumHandling(on);
        on = !on;
    }
    reader.join();
    EXPECT_EQ(switches, DECODES);
}

} // namespace
