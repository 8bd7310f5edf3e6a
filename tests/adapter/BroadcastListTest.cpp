// The broadcast list: its schedule with made-up times, its command layout, and commands 20 to 22 and
// 33 as a client answers them (a client on no cable: what the list holds and hands the writer).
#include "adapter/pipeline/BroadcastList.h"

#include "VelkorRP.h"
#include "adapter/client/Client.h"
#include "adapter/config/VendorInformation.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velkorrp::BroadcastList;
using Bytes = std::vector<std::uint8_t>;
using Entry = BroadcastList::Entry;
using Time = BroadcastList::Clock::time_point;

const Time T0{std::chrono::hours(5)};

Entry entry(Bytes p_message, std::chrono::milliseconds p_interval) {
    return {std::move(p_message), p_interval};
}

// An entry in ADD_LIST's layout.
Bytes laidOut(const Bytes& p_message, std::uint32_t p_interval) {
    Bytes bytes{static_cast<std::uint8_t>(p_message.size()),
                static_cast<std::uint8_t>(p_message.size() >> 8)};
    bytes.insert(bytes.end(), p_message.begin(), p_message.end());
    for (const unsigned shift : {0U, 8U, 16U, 24U}) {
        bytes.push_back(static_cast<std::uint8_t>(p_interval >> shift));
    }
    return bytes;
}

Bytes operator+(Bytes p_a, const Bytes& p_b) {
    p_a.insert(p_a.end(), p_b.begin(), p_b.end());
    return p_a;
}

// --- the schedule ---------------------------------------------------------------------------------

// Two entries run over a second by a caller that wakes at each deadline: each goes at its own rate,
// the first of each at once, and two due together go in list order.
TEST(BroadcastSchedule, EachEntryGoesAtItsIntervalFromTheMomentItWasAdded) {
    BroadcastList list;
    ASSERT_TRUE(list.add({entry({1}, 100ms), entry({2}, 250ms)}, T0));
    EXPECT_EQ(list.deadline(), T0);
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> sent;
    for (Time now = T0; now <= T0 + 1000ms;) {
        while (const std::optional<std::size_t> due = list.takeDue(now)) {
            sent.emplace_back(*due, std::chrono::duration_cast<std::chrono::milliseconds>(now - T0));
        }
        now = *list.deadline();
    }
    const std::vector<std::pair<std::size_t, std::chrono::milliseconds>> expected{
        {0, 0ms},   {1, 0ms},   {0, 100ms}, {0, 200ms}, {1, 250ms}, {0, 300ms}, {0, 400ms},  {0, 500ms},
        {1, 500ms}, {0, 600ms}, {0, 700ms}, {1, 750ms}, {0, 800ms}, {0, 900ms}, {0, 1000ms}, {1, 1000ms}};
    EXPECT_EQ(sent, expected);
}

// A caller that comes late: a little late keeps the rate (the next one is due an interval after the
// one missed); a whole interval or more late sends once and starts again from then, no burst.
TEST(BroadcastSchedule, ALateEntryGoesOnceAndNeverCatchesUpInABurst) {
    struct Case {
        const char* what;
        std::chrono::milliseconds late; // after the second sending was due (T0 + 100 ms)
        std::chrono::milliseconds next; // when the third is then due, from T0
    };
    const Case cases[] = {
        {"on time", 0ms, 200ms},
        {"30 ms late", 30ms, 200ms},
        {"99 ms late", 99ms, 200ms},
        {"one interval late", 100ms, 300ms},
        {"three and a half intervals late", 350ms, 550ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BroadcastList list;
        ASSERT_TRUE(list.add({entry({1}, 100ms)}, T0));
        ASSERT_EQ(list.takeDue(T0), 0u);
        EXPECT_FALSE(list.takeDue(T0 + 99ms).has_value());
        const Time now = T0 + 100ms + c.late;
        ASSERT_EQ(list.takeDue(now), 0u);
        EXPECT_FALSE(list.takeDue(now).has_value()) << "sent twice at one time";
        EXPECT_EQ(list.deadline(), T0 + c.next);
    }
}

TEST(BroadcastSchedule, AFullListTakesNothingMoreAndRemoveMovesTheLaterEntriesDown) {
    BroadcastList list;
    EXPECT_FALSE(list.deadline().has_value());
    EXPECT_FALSE(list.takeDue(T0).has_value());
    std::vector<Entry> fifteen;
    for (std::uint8_t i = 0; i < 15; ++i) {
        fifteen.push_back(entry({i}, 100ms + std::chrono::milliseconds(i)));
    }
    ASSERT_TRUE(list.add(fifteen, T0));
    // All or none: two do not fit where one does.
    EXPECT_FALSE(list.add({entry({20}, 10ms), entry({21}, 10ms)}, T0));
    EXPECT_EQ(list.size(), 15u);
    EXPECT_TRUE(list.add({entry({15}, 10ms)}, T0 + 5ms));
    EXPECT_EQ(list.size(), BroadcastList::MAX_ENTRIES);
    EXPECT_FALSE(list.add({entry({16}, 10ms)}, T0));
    EXPECT_EQ(list.size(), BroadcastList::MAX_ENTRIES);

    EXPECT_FALSE(list.remove(16));
    ASSERT_TRUE(list.remove(3));
    EXPECT_EQ(list.size(), 15u);
    ASSERT_NE(list.entry(3), nullptr);
    EXPECT_EQ(list.entry(3)->message, Bytes{4});
    EXPECT_EQ(list.entry(14)->message, Bytes{15});
    EXPECT_EQ(list.entry(15), nullptr);
    // The entries keep their times: the last one, added 5 ms later, is due last.
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_TRUE(list.takeDue(T0).has_value());
    }
    EXPECT_FALSE(list.takeDue(T0).has_value());
    EXPECT_EQ(list.deadline(), T0 + 5ms);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_FALSE(list.deadline().has_value());
}

// --- the layout of ADD_LIST's entries -------------------------------------------------------------

TEST(BroadcastLayout, EntriesAreReadWholeOrNotAtAll) {
    const Bytes j1939{0x12, 0xFF, 0x00, 6, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        Bytes data;
        std::optional<std::vector<Entry>> entries;
    };
    const Bytes one = laidOut(j1939, 100);
    const Case cases[] = {
        {"one J1939 entry", one, std::vector<Entry>{entry(j1939, 100ms)}},
        {"two entries", one + laidOut({0x80, 1}, 0x01020304),
         std::vector<Entry>{entry(j1939, 100ms), entry({0x80, 1}, std::chrono::milliseconds(0x01020304))}},
        {"the worked example of BroadcastList.h",
         {0x0E, 0x00, 0x12, 0xFF, 0x00, 0x06, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x64, 0, 0, 0},
         std::vector<Entry>{entry(j1939, 100ms)}},
        {"a 300-byte message", laidOut(Bytes(300, 7), 1), std::vector<Entry>{entry(Bytes(300, 7), 1ms)}},
        {"nothing", {}, std::nullopt},
        {"a size of 0", laidOut({}, 100), std::nullopt},
        {"an interval of 0", laidOut(j1939, 0), std::nullopt},
        {"the interval one byte short", Bytes(one.begin(), one.end() - 1), std::nullopt},
        {"the message cut short", Bytes(one.begin(), one.begin() + 10), std::nullopt},
        {"only a size", {0x0E}, std::nullopt},
        {"a stray byte after the entry", one + Bytes{0}, std::nullopt},
        {"a second entry cut short", one + Bytes{1, 0, 9}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parsed = BroadcastList::parse(c.data);
        EXPECT_EQ(parsed, c.entries);
        if (parsed && parsed->size() == 1) {
            EXPECT_EQ(BroadcastList::layout(parsed->front()), c.data) << "an entry is viewed as it was added";
        }
    }
}

// --- commands 20 to 22 and 33 on a client ---------------------------------------------------------

std::unique_ptr<const velkorrp::VendorInformation> configuration() {
    std::string text =
        "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
        "Devices=1\nProtocols=0,1,6,7,10\n"
        "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=COM1\n";
    for (const auto& [section, name] :
         {std::pair{0, "J1939"}, {1, "CAN"}, {6, "J1708"}, {7, "ALDL"}, {10, "ISO15765"}}) {
        text += "[ProtocolInformation" + std::to_string(section) +
                "]\nProtocolDescription=d\nProtocolString=" + name + "\nDevices=1\n";
    }
    return velkorrp::VendorInformation::read(platform::IniFile::fromText(text));
}

// A client on no cable: its list is kept and handed to whoever writes for it, as the cable's writer.
class Unattached : public velkorrp::Client {
public:
    Unattached(const velkorrp::DeviceInformation& p_device, const velkorrp::ProtocolInformation& p_protocol)
        : Client(p_device, p_protocol, nullptr, 0, 0, false) {}
    ~Unattached() override { close(); }
};

constexpr std::uint8_t ADD = 1;
constexpr std::uint8_t VIEW = 2;
constexpr std::uint8_t DESTROY = 3;
constexpr std::uint8_t REMOVE = 4;
constexpr std::uint8_t LENGTH = 5;

class BroadcastCommand : public ::testing::Test {
protected:
    // The command's answer and what its data hold afterwards.
    struct Answer {
        std::int16_t code;
        Bytes data;
    };
    static Answer run(velkorrp::Client& p_client, std::int16_t p_number, Bytes p_data) {
        const std::int16_t code =
            p_client.command(p_number, p_data.data(), static_cast<std::int16_t>(p_data.size()));
        return {code, p_data};
    }
    static std::uint8_t length(velkorrp::Client& p_client, std::int16_t p_number) {
        const Answer answer = run(p_client, p_number, {LENGTH, 0xAA});
        EXPECT_EQ(answer.code, 0);
        return answer.data[1];
    }

    const std::unique_ptr<const velkorrp::VendorInformation> m_vendor = configuration();
    std::unique_ptr<Unattached> client(const char* p_protocol) const {
        return std::make_unique<Unattached>(*m_vendor->device(1), *m_vendor->protocol(p_protocol));
    }
};

// Each protocol takes its own command; the others answer 144 as the filter commands of another
// protocol do, and change nothing.
TEST_F(BroadcastCommand, EachProtocolTakesItsOwnCommandOnly) {
    const std::map<std::string, std::int16_t> own{{"J1939", RP1210_Set_Broadcast_For_J1939},
                                                  {"CAN", RP1210_Set_Broadcast_For_CAN},
                                                  {"J1708", RP1210_Set_Broadcast_For_J1708},
                                                  {"ISO15765", RP1210_Set_Broadcast_For_ISO15765},
                                                  {"ALDL", 0}};
    const Bytes add = Bytes{ADD} + laidOut({0x80, 0x01, 0x02}, 100);
    for (const auto& [protocol, number] : own) {
        SCOPED_TRACE(protocol);
        const auto c = client(protocol.c_str());
        for (const int askedNumber :
             {RP1210_Set_Broadcast_For_J1708, RP1210_Set_Broadcast_For_CAN, RP1210_Set_Broadcast_For_J1939,
              RP1210_Set_Broadcast_For_ISO15765}) {
            const auto asked = static_cast<std::int16_t>(askedNumber);
            SCOPED_TRACE(asked);
            const bool mine = asked == number;
            EXPECT_EQ(run(*c, asked, add).code, mine ? 0 : ERR_INVALID_COMMAND);
            EXPECT_EQ(run(*c, asked, {LENGTH, 0xAA}).code, mine ? 0 : ERR_INVALID_COMMAND);
        }
        if (number != 0) {
            EXPECT_EQ(length(*c, number), 1u);
        }
    }
}

// A J1939 client's list through the functions in turn: what each answers and gives back.
TEST_F(BroadcastCommand, AddViewRemoveDestroyAndLengthAnswerAndGiveBackWhatTheListHolds) {
    const auto c = client("J1939");
    const std::int16_t n = RP1210_Set_Broadcast_For_J1939;
    const Bytes a{0x12, 0xFF, 0x00, 6, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes b{0x34, 0xFF, 0x00, 6, 0xF9, 0xFF, 9};
    const Bytes longMessage = Bytes{0x56, 0xFF, 0x00, 6, 0xF9, 0xFF} + Bytes(100, 0x5A);
    const Bytes entryA = laidOut(a, 100);
    struct Step {
        const char* what;
        Bytes data;
        std::int16_t code;
        Bytes given; // the data afterwards, when the answer is 0 and anything is given back
    };
    const Step steps[] = {
        {"length of an empty list", {LENGTH, 0xAA}, 0, {LENGTH, 0}},
        {"view in an empty list", {VIEW, 0}, ERR_INVALID_COMMAND, {}},
        {"remove from an empty list", {REMOVE, 0}, ERR_INVALID_COMMAND, {}},
        {"no data", {}, ERR_INVALID_COMMAND, {}},
        {"no such function", {6}, ERR_INVALID_COMMAND, {}},
        {"function 0", Bytes{0} + laidOut(a, 100), ERR_INVALID_COMMAND, {}},
        {"add without entries", {ADD}, ERR_INVALID_COMMAND, {}},
        {"add an entry cut short",
         Bytes{ADD} + Bytes(entryA.begin(), entryA.end() - 1),
         ERR_INVALID_COMMAND,
         {}},
        {"add an entry and a stray byte", Bytes{ADD} + laidOut(a, 100) + Bytes{0}, ERR_INVALID_COMMAND, {}},
        {"still empty after the refusals", {LENGTH, 0xAA}, 0, {LENGTH, 0}},
        {"add two entries", Bytes{ADD} + laidOut(a, 100) + laidOut(b, 1000), 0, {}},
        {"add a long message", Bytes{ADD} + laidOut(longMessage, 50), 0, {}},
        {"length", {LENGTH, 0xAA, 0xBB}, 0, {LENGTH, 3, 0xBB}},
        {"length without room for it", {LENGTH}, ERR_MESSAGE_TOO_LONG, {}},
        {"view the first", Bytes{VIEW, 0} + Bytes(30, 0xEE), 0,
         Bytes{VIEW} + laidOut(a, 100) + Bytes(11, 0xEE)},
        {"view the second, in exactly its room", Bytes{VIEW, 1} + Bytes(12, 0xEE), 0,
         Bytes{VIEW} + laidOut(b, 1000)},
        {"view the second, one byte short", Bytes{VIEW, 1} + Bytes(11, 0xEE), ERR_MESSAGE_TOO_LONG, {}},
        {"view without an index", {VIEW}, ERR_INVALID_COMMAND, {}},
        {"view past the end", {VIEW, 3}, ERR_INVALID_COMMAND, {}},
        {"remove past the end", {REMOVE, 3}, ERR_INVALID_COMMAND, {}},
        {"remove without an index", {REMOVE}, ERR_INVALID_COMMAND, {}},
        {"remove the first", {REMOVE, 0}, 0, {}},
        {"the second is now the first", Bytes{VIEW, 0} + Bytes(12, 0), 0, Bytes{VIEW} + laidOut(b, 1000)},
        {"and the long one the second", Bytes{VIEW, 1} + Bytes(111, 0), 0,
         Bytes{VIEW} + laidOut(longMessage, 50)},
        {"length after remove", {LENGTH, 0}, 0, {LENGTH, 2}},
        {"destroy", {DESTROY, 0x77}, 0, {}},
        {"length after destroy", {LENGTH, 0xAA}, 0, {LENGTH, 0}},
        {"view after destroy", {VIEW, 0}, ERR_INVALID_COMMAND, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Answer answer = run(*c, n, step.data);
        EXPECT_EQ(answer.code, step.code);
        // A refusal writes nothing, and so do add, remove and destroy.
        EXPECT_EQ(answer.data, step.code == 0 && !step.given.empty() ? step.given : step.data);
    }
    EXPECT_EQ(c->command(n, nullptr, 2), ERR_INVALID_COMMAND);
    Bytes negative{LENGTH, 0};
    EXPECT_EQ(c->command(n, negative.data(), -1), ERR_INVALID_COMMAND);
}

// Sixteen entries a client: the seventeenth answers 137 and adds nothing; an add that would go past
// sixteen adds none of its entries. Another client's list is its own.
TEST_F(BroadcastCommand, AFullListAnswers137AndAddsNothing) {
    const auto c = client("CAN");
    const auto other = client("CAN");
    const std::int16_t n = RP1210_Set_Broadcast_For_CAN;
    const Bytes message{0x00, 0x00, 0x01, 0x23, 0xAA};
    Bytes fifteen{ADD};
    for (int i = 0; i < 15; ++i) {
        fifteen = fifteen + laidOut(message, 100);
    }
    ASSERT_EQ(run(*c, n, fifteen).code, 0);
    EXPECT_EQ(run(*c, n, Bytes{ADD} + laidOut(message, 100) + laidOut(message, 100)).code, ERR_TX_QUEUE_FULL);
    EXPECT_EQ(length(*c, n), 15u);
    EXPECT_EQ(run(*c, n, Bytes{ADD} + laidOut(message, 100)).code, 0);
    EXPECT_EQ(run(*c, n, Bytes{ADD} + laidOut(message, 100)).code, ERR_TX_QUEUE_FULL);
    EXPECT_EQ(length(*c, n), 16u);
    EXPECT_EQ(length(*other, n), 0u);
    EXPECT_EQ(run(*other, n, Bytes{ADD} + laidOut(message, 100)).code, 0);
    ASSERT_EQ(run(*c, n, {REMOVE, 15}).code, 0);
    EXPECT_EQ(run(*c, n, Bytes{ADD} + laidOut(message, 100)).code, 0) << "room again after a remove";
}

// An entry is checked as a send of its message would be: a J1708 message longer than the bus takes
// answers 141, as RP1210_SendMessage does.
TEST_F(BroadcastCommand, AnEntryARefusedSendWouldBeIsRefusedTheSameWay) {
    const auto c = client("J1708");
    const std::int16_t n = RP1210_Set_Broadcast_For_J1708;
    const Bytes longest = Bytes{8} + Bytes(velkorrp::MAX_J1708_MESSAGE - 1, 0x80);
    EXPECT_EQ(c->send(longest.data(), static_cast<std::int16_t>(longest.size()), 0, 0), 0);
    EXPECT_EQ(run(*c, n, Bytes{ADD} + laidOut(longest, 100)).code, 0);
    const Bytes tooLong = longest + Bytes{0x80};
    EXPECT_EQ(c->send(tooLong.data(), static_cast<std::int16_t>(tooLong.size()), 0, 0), ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(run(*c, n, Bytes{ADD} + laidOut({8, 1}, 100) + laidOut(tooLong, 100)).code,
              ERR_MESSAGE_TOO_LONG);
    EXPECT_EQ(length(*c, n), 1u) << "an add with one refused entry adds none";
}

// What the cable's writer gets from the client: each entry's message as the client's own send, in its
// frame type and without a ticket, when it falls due; nothing after destroy or disconnect.
TEST_F(BroadcastCommand, TheWriterIsHandedEachEntryWhenDueAndNothingOnceDestroyedOrClosed) {
    const auto c = client("J1939");
    velkorrp::Endpoint& writerSide = *c;
    const std::int16_t n = RP1210_Set_Broadcast_For_J1939;
    const Bytes a{0x12, 0xFF, 0x00, 6, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes b{0x34, 0xFF, 0x00, 6, 0xF9, 0xFF, 9};
    EXPECT_FALSE(writerSide.broadcastDue().has_value());
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(run(*c, n, Bytes{ADD} + laidOut(a, 100) + laidOut(b, 60000)).code, 0);
    const auto after = std::chrono::steady_clock::now();
    const std::optional<Time> due = writerSide.broadcastDue();
    ASSERT_TRUE(due.has_value());
    EXPECT_GE(*due, before);
    EXPECT_LE(*due, after) << "the first sending is due at once";

    std::vector<Bytes> handed;
    while (std::unique_ptr<velkorrp::Message> message = writerSide.takeBroadcast(after)) {
        EXPECT_EQ(message->type(), writerSide.framer().frameType());
        EXPECT_EQ(static_cast<velkorrp::OutgoingMessage&>(*message).ticket, nullptr);
        handed.push_back(message->data());
    }
    EXPECT_EQ(handed, (std::vector<Bytes>{a, b}));
    EXPECT_EQ(writerSide.broadcastDue(), *due + 100ms);
    EXPECT_EQ(writerSide.takeBroadcast(*due + 99ms), nullptr);
    const std::unique_ptr<velkorrp::Message> again = writerSide.takeBroadcast(*due + 100ms);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->data(), a);

    ASSERT_EQ(run(*c, n, {DESTROY}).code, 0);
    EXPECT_FALSE(writerSide.broadcastDue().has_value());
    EXPECT_EQ(writerSide.takeBroadcast(*due + 1h), nullptr);

    ASSERT_EQ(run(*c, n, Bytes{ADD} + laidOut(a, 100)).code, 0);
    ASSERT_TRUE(writerSide.broadcastDue().has_value());
    EXPECT_EQ(c->close(), 0);
    EXPECT_FALSE(writerSide.broadcastDue().has_value()) << "a closed client's list goes";
    EXPECT_EQ(writerSide.takeBroadcast(*due + 1h), nullptr);
    EXPECT_EQ(run(*c, n, Bytes{ADD} + laidOut(a, 100)).code, ERR_CLIENT_DISCONNECTED);
}

} // namespace
