#include "adapter/framers/filters/CanFilter.h"
#include "adapter/framers/CanFramer.h"
#include "adapter/framers/HighSpeedJ1708Framer.h"
#include "adapter/framers/J1708Framer.h"
#include "adapter/framers/filters/J1939Filter.h"
#include "adapter/framers/J1939Framer.h"
#include "adapter/config/ProtocolInformation.h"
#include "errors/InvalidParameter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <typeinfo>
#include <vector>

using namespace velkorrp;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A protocol section numbered p_id, loaded from a one-section configuration.
ProtocolInformation sectionNumbered(std::int16_t p_id) {
    const std::string name = "ProtocolInformation" + std::to_string(p_id);
    const platform::IniFile file = platform::IniFile::fromText(
        "[" + name + "]\nProtocolDescription=d\nProtocolString=s\nDevices=1\n");
    return ProtocolInformation(file, p_id);
}

// Records every key it is asked about and matches all of them.
class RecordingFilter : public MessageFilter {
public:
    explicit RecordingFilter(std::vector<Bytes>& keys) : m_keys(keys) {}
    bool matches(std::span<const std::uint8_t> key) const override {
        m_keys.emplace_back(key.begin(), key.end());
        return true;
    }

private:
    std::vector<Bytes>& m_keys;
};

Bytes encoded(Protocol& protocol, const Bytes& clientBytes, bool* ok = nullptr) {
    Bytes out;
    const bool result = protocol.encode(Message(protocol.type(), clientBytes), out);
    if (ok != nullptr) {
        *ok = result;
    }
    return out;
}

// The client bytes decode produced, or nullopt when it dropped the frame.
std::optional<Bytes> decoded(Protocol& protocol, const Bytes& payload) {
    Message message(protocol.type());
    if (!protocol.decode(payload, message)) {
        return std::nullopt;
    }
    return message.data();
}

const Bytes FF5{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ProtocolCreate, EverySectionNumber) {
    struct Case {
        std::int16_t section;
        const std::type_info* framer; // null: refused
        std::int32_t frameType;
    };
    const Case cases[] = {
        {-1, nullptr, 0},
        {0, &typeid(J1939Protocol), 0},
        {1, &typeid(CanProtocol), 0},
        {2, nullptr, 0},
        {3, &typeid(CanProtocol), 0},
        {4, nullptr, 0},
        {5, &typeid(CanProtocol), 0},
        {6, &typeid(J1708Protocol), 1},
        {7, &typeid(Protocol), 2},
        {8, &typeid(HighSpeedJ1708Protocol), 1},
        {9, &typeid(J1708Protocol), 1},
        {10, nullptr, 0},
        {-32768, nullptr, 0},
    };
    for (const Case& c : cases) {
        if (c.framer == nullptr) {
            try {
                Protocol::create(sectionNumbered(c.section));
                ADD_FAILURE() << "section " << c.section << " gave a framer";
            } catch (const InvalidParameter& e) {
                EXPECT_EQ(e.message(), "The protocol is invalid.");
                EXPECT_EQ(e.errorCode(), 136);
                EXPECT_EQ(e.methodName(), "Protocol::create");
                EXPECT_EQ(e.parameterName(), "p_protocolInfo");
            }
            continue;
        }
        const std::unique_ptr<Protocol> protocol = Protocol::create(sectionNumbered(c.section));
        ASSERT_NE(protocol, nullptr);
        const Protocol& framer = *protocol;
        EXPECT_EQ(typeid(framer), *c.framer) << "section " << c.section;
        EXPECT_EQ(protocol->type(), c.frameType) << "section " << c.section;
        EXPECT_TRUE(protocol->isType(c.frameType));
        EXPECT_FALSE(protocol->isType(c.frameType + 1));
        EXPECT_FALSE(protocol->isType(31));
    }
}

TEST(PlainProtocol, PassesBytesThroughAndEchoesWithStampAndOne) {
    Protocol plain;
    EXPECT_EQ(encoded(plain, {1, 2, 3}), (Bytes{1, 2, 3}));
    EXPECT_FALSE(decoded(plain, {1, 2})) << "a new framer refuses everything";
    plain.setAllFiltersToPass();
    EXPECT_EQ(decoded(plain, {1, 2}), (Bytes{1, 2}));
    Bytes second;
    EXPECT_FALSE(plain.followUp(Message(2, Bytes{1}), second));
    EXPECT_TRUE(second.empty());

    Message echo(2, Bytes{7, 8});
    plain.prepareEcho(echo);
    ASSERT_EQ(echo.size(), 7);
    EXPECT_EQ(Bytes(echo.data().begin() + 4, echo.data().end()), (Bytes{1, 7, 8}));
}

TEST(J1939Protocol, EncodesTheWorkedExamples) {
    J1939Protocol framer;
    struct Case {
        const char* name;
        Bytes client;
        bool ok;
        Bytes payload;
    };
    const Case cases[] = {
        {"PDU2, the destination is not sent",
         {0xF1, 0xFE, 0, 6, 0x00, 0x21, 1, 2, 3},
         true,
         cat({0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3}, FF5)},
        {"PDU1, PGN byte 0 is not sent",
         {0x55, 0xEF, 0, 6, 0x00, 0x21},
         true,
         {0xC7, 0x7B, 0x21, 0x00, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"data pages and eight data bytes",
         {0x00, 0x10, 3, 3, 0x44, 0x22, 1, 2, 3, 4, 5, 6, 7, 8},
         true,
         {0x78, 0x98, 0x22, 0x44, 8, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"priority bits above 2 are ignored",
         {0xF1, 0xFE, 0, 0xFE, 0, 0},
         true,
         cat({0xC7, 0xFA, 0xF1, 0, 0}, cat(FF5, {0xFF, 0xFF, 0xFF}))},
        {"nine data bytes", {0xF1, 0xFE, 0, 6, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, {}},
        {"five bytes, no header", {0xF1, 0xFE, 0, 6, 0}, false, {}},
        {"empty", {}, false, {}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(encoded(framer, c.client, &ok), c.payload) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(J1939Protocol, DecodesTheWorkedExamplesAndAsksTheFiltersWithTheHeader) {
    J1939Protocol framer;
    std::vector<Bytes> keys;
    framer.addFilter(std::make_unique<RecordingFilter>(keys));
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<Bytes> client;
    };
    const Case cases[] = {
        {"PDU2", cat({0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3}, FF5),
         cat({0xF1, 0xFE, 0, 6, 0x00, 0xFF, 1, 2, 3}, FF5)},
        {"PDU1: PGN byte 0 is 0, destination from the payload",
         {0xC7, 0x7B, 0x21, 0x05, 0, 1, 2, 3, 4, 5, 6, 7, 8},
         Bytes{0x00, 0xEF, 0, 6, 0x05, 0x21, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"data pages, receive ignores bits 4-2 of byte 1",
         {0x78, 0x84, 0x22, 0x44, 8, 1, 2, 3, 4, 5, 6, 7, 8},
         Bytes{0x00, 0x10, 3, 3, 0x44, 0x22, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"twelve bytes", {0xC7, 0xFA, 0xF1, 0, 3, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},
    };
    for (const Case& c : cases) {
        keys.clear();
        EXPECT_EQ(decoded(framer, c.payload), c.client) << c.name;
        if (c.client) {
            ASSERT_EQ(keys.size(), 1u) << c.name;
            EXPECT_EQ(keys[0], Bytes(c.client->begin(), c.client->begin() + 6)) << c.name;
        } else {
            EXPECT_TRUE(keys.empty()) << c.name;
        }
    }
}

TEST(J1939Protocol, FiltersDecideWhatIsDelivered) {
    J1939Protocol framer;
    const Bytes payload = cat({0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3}, FF5);
    EXPECT_FALSE(decoded(framer, payload)) << "new framer";
    const std::array<std::uint8_t, 7> otherSource{0x04, 0, 0, 0, 0, 0x03, 0};
    framer.addFilter(std::make_unique<J1939Filter>(std::span<const std::uint8_t, 7>(otherSource)));
    EXPECT_FALSE(decoded(framer, payload));
    const std::array<std::uint8_t, 7> thisPgn{0x01, 0xF1, 0xFE, 0x00, 0, 0, 0};
    framer.addFilter(std::make_unique<J1939Filter>(std::span<const std::uint8_t, 7>(thisPgn)));
    EXPECT_TRUE(decoded(framer, payload));
    framer.setAllFiltersToDiscard();
    EXPECT_FALSE(decoded(framer, payload));
}

TEST(CanProtocol, EncodesTheWorkedExamples) {
    CanProtocol framer;
    struct Case {
        const char* name;
        Bytes client;
        bool ok;
        Bytes payload;
    };
    const Case cases[] = {
        {"same identifier as the J1939 example",
         {1, 0x18, 0xFE, 0xF1, 0x00, 0xAA},
         true,
         cat({0xC7, 0xFA, 0xF1, 0x00, 1, 0xAA}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"identifier bits above 28 are ignored",
         {1, 0xFF, 0xFF, 0xFF, 0xFF},
         true,
         cat({0xFF, 0xFB, 0xFF, 0xFF, 0}, cat(FF5, {0xFF, 0xFF, 0xFF}))},
        {"11-bit identifier type", {0, 0x00, 0x00, 0x01, 0x23, 0xAA}, false, {}},
        {"nine data bytes", {1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, {}},
        {"four bytes", {1, 0x18, 0xFE, 0xF1}, false, {}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(encoded(framer, c.client, &ok), c.payload) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
    }
}

TEST(CanProtocol, DecodesTheReportedCountAndAsksTheFiltersWithTheIdentifier) {
    CanProtocol framer;
    std::vector<Bytes> keys;
    framer.addFilter(std::make_unique<RecordingFilter>(keys));
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<Bytes> client;
    };
    const Case cases[] = {
        {"count 1", cat({0xC7, 0xFA, 0xF1, 0x00, 1, 0xAA}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         Bytes{1, 0x18, 0xFE, 0xF1, 0x00, 0xAA}},
        {"count 0", {0xC7, 0xFA, 0xF1, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8}, Bytes{1, 0x18, 0xFE, 0xF1, 0x00}},
        {"count 8",
         {0xC7, 0xFA, 0xF1, 0x00, 8, 1, 2, 3, 4, 5, 6, 7, 8},
         Bytes{1, 0x18, 0xFE, 0xF1, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"count 200 is cut to the 8 bytes present",
         {0xC7, 0xFA, 0xF1, 0x00, 200, 1, 2, 3, 4, 5, 6, 7, 8},
         Bytes{1, 0x18, 0xFE, 0xF1, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"count 10 in a longer payload is cut to 8",
         {0xC7, 0xFA, 0xF1, 0x00, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         Bytes{1, 0x18, 0xFE, 0xF1, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"five bytes", {0xC7, 0xFA, 0xF1, 0x00, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        keys.clear();
        EXPECT_EQ(decoded(framer, c.payload), c.client) << c.name;
        if (c.client) {
            ASSERT_EQ(keys.size(), 1u) << c.name;
            EXPECT_EQ(keys[0], Bytes(c.client->begin(), c.client->begin() + 5)) << c.name;
        }
    }

    CanProtocol filtered;
    const std::array<std::uint8_t, 9> entry{0x01, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x00};
    filtered.addFilter(std::make_unique<CanFilter>(std::span<const std::uint8_t, 9>(entry)));
    EXPECT_TRUE(decoded(filtered, {0xC7, 0xFA, 0xF1, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(decoded(filtered, {0xC7, 0xFA, 0xF1, 0x01, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(FilterConcurrency, FilterChangesWhileTheReaderDecodes) {
    J1939Protocol framer;
    framer.setAllFiltersToPass();
    const Bytes payload = cat({0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3}, FF5);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            Message message(0);
            framer.decode(payload, message);
        }
    });
    const std::array<std::uint8_t, 7> thisPgn{0x01, 0xF1, 0xFE, 0x00, 0, 0, 0};
    for (int i = 0; i < 2000; ++i) {
        framer.addFilter(std::make_unique<J1939Filter>(std::span<const std::uint8_t, 7>(thisPgn)));
        framer.setAllFiltersToDiscard();
        framer.setAllFiltersToPass();
    }
    stop = true;
    reader.join();
    // Whatever interleaving happened, the set now passes everything.
    Message message(0);
    EXPECT_TRUE(framer.decode(payload, message));
}

} // namespace
