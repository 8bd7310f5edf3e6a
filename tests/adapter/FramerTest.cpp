#include "adapter/framers/filters/CanFilter.h"
#include "adapter/framers/CanFramer.h"
#include "adapter/framers/HighSpeedJ1708Framer.h"
#include "adapter/framers/Iso15765Framer.h"
#include "adapter/framers/J1708Framer.h"
#include "adapter/framers/filters/J1939Filter.h"
#include "adapter/framers/J1939Framer.h"
#include "VelkorRP.h"
#include "adapter/protocols/ProtocolTable.h"
#include "adapter/framers/filters/FilterSet.h"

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

// Records every key it is asked about and matches all of them.
class RecordingFilter : public MessageFilter {
public:
    explicit RecordingFilter(std::vector<Bytes>& p_keys) : m_keys(p_keys) {}
    bool matches(std::span<const std::uint8_t> p_key) const override {
        m_keys.emplace_back(p_key.begin(), p_key.end());
        return true;
    }

private:
    std::vector<Bytes>& m_keys;
};

Bytes encoded(Framer& p_framer, const Bytes& p_clientBytes, bool* p_ok = nullptr) {
    Bytes out;
    const bool result = p_framer.encode(Message(p_framer.frameType(), p_clientBytes), out);
    if (p_ok != nullptr) {
        *p_ok = result;
    }
    return out;
}

// The client bytes decode produced, or nullopt when it dropped the frame.
std::optional<Bytes> decoded(Framer& p_framer, const FilterSet& p_filters, const Bytes& p_payload) {
    Message message(p_framer.frameType());
    const Decoded result = p_framer.decode(p_payload, p_filters, message);
    EXPECT_EQ(result.action, LinkAction::None);
    if (!result.deliver) {
        return std::nullopt;
    }
    return message.data();
}


const Bytes FF5{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes cat(Bytes p_a, const Bytes& p_b) {
    p_a.insert(p_a.end(), p_b.begin(), p_b.end());
    return p_a;
}

TEST(ProtocolTable, EverySectionNumber) {
    struct Case {
        std::int16_t section;
        const std::type_info* framer; // null: no framer, a connect is refused
        std::int32_t frameType;
        std::int32_t linkMode; // -1: no profile at all
        FilterKind filters;
        bool j1708;
    };
    const Case cases[] = {
        {-1, nullptr, 0, -1, FilterKind::None, false},
        {0, &typeid(J1939Framer), 0, 2, FilterKind::J1939, false},
        {1, &typeid(CanFramer), 0, 2, FilterKind::Can, false},
        {2, nullptr, 0, 1, FilterKind::None, false},
        {3, &typeid(CanFramer), 0, 2, FilterKind::Can, false},
        {4, nullptr, 0, 3, FilterKind::None, false},
        {5, &typeid(CanFramer), 0, 4, FilterKind::Can, false},
        {6, &typeid(J1708Framer), 1, 5, FilterKind::J1708, true},
        {7, &typeid(PlainFramer), 2, 6, FilterKind::None, false},
        {8, &typeid(HighSpeedJ1708Framer), 1, 5, FilterKind::J1708, true},
        {9, &typeid(J1708Framer), 1, 7, FilterKind::J1708, true},
        {10, &typeid(Iso15765Framer), 0, 2, FilterKind::Iso15765, false},
        {11, nullptr, 0, -1, FilterKind::None, false},
        {-32768, nullptr, 0, -1, FilterKind::None, false},
    };
    for (const Case& c : cases) {
        const std::optional<ProtocolProfile> profile = protocolProfile(c.section);
        if (c.linkMode < 0) {
            EXPECT_FALSE(profile) << "section " << c.section;
            continue;
        }
        ASSERT_TRUE(profile) << "section " << c.section;
        EXPECT_EQ(profile->linkMode, c.linkMode) << "section " << c.section;
        EXPECT_EQ(profile->filters, c.filters) << "section " << c.section;
        EXPECT_EQ(profile->j1708, c.j1708) << "section " << c.section;
        if (c.framer == nullptr) {
            EXPECT_EQ(profile->makeFramer, nullptr) << "section " << c.section;
            continue;
        }
        ASSERT_NE(profile->makeFramer, nullptr) << "section " << c.section;
        const std::unique_ptr<Framer> made = profile->makeFramer();
        const Framer& framer = *made;
        EXPECT_EQ(typeid(framer), *c.framer) << "section " << c.section;
        EXPECT_EQ(framer.frameType(), c.frameType) << "section " << c.section;
    }
}

TEST(PlainFramer, PassesBytesThroughAndEchoesWithStampAndOne) {
    PlainFramer plain;
    FilterSet filters;
    EXPECT_EQ(encoded(plain, {1, 2, 3}), (Bytes{1, 2, 3}));
    EXPECT_FALSE(decoded(plain, filters, {1, 2})) << "a new filter set refuses everything";
    filters.setAllFiltersToPass();
    EXPECT_EQ(decoded(plain, filters, {1, 2}), (Bytes{1, 2}));
    Bytes second;
    EXPECT_FALSE(plain.followUp(Message(2, Bytes{1}), second));
    EXPECT_TRUE(second.empty());

    Message echo(2, Bytes{7, 8});
    plain.prepareEcho(echo);
    ASSERT_EQ(echo.size(), 7);
    EXPECT_EQ(Bytes(echo.data().begin() + 4, echo.data().end()), (Bytes{1, 7, 8}));
}

TEST(J1939Framer, EncodesTheWorkedExamples) {
    J1939Framer framer;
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

TEST(J1939Framer, DecodesTheWorkedExamplesAndAsksTheFiltersWithTheHeader) {
    J1939Framer framer;
    std::vector<Bytes> keys;
    FilterSet filters;
    filters.addFilter(std::make_unique<RecordingFilter>(keys));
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
        {"a longer typed frame: only the layout's eight data bytes",
         cat({0xC7, 0xFA, 0xF1, 0x00, 8, 1, 2, 3, 4, 5, 6, 7, 8}, Bytes(242, 0x55)),
         Bytes{0xF1, 0xFE, 0, 6, 0x00, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        keys.clear();
        EXPECT_EQ(decoded(framer, filters, c.payload), c.client) << c.name;
        if (c.client) {
            ASSERT_EQ(keys.size(), 1u) << c.name;
            EXPECT_EQ(keys[0], Bytes(c.client->begin(), c.client->begin() + 6)) << c.name;
        } else {
            EXPECT_TRUE(keys.empty()) << c.name;
        }
    }
}

TEST(J1939Framer, FiltersDecideWhatIsDelivered) {
    J1939Framer framer;
    FilterSet filters;
    const Bytes payload = cat({0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3}, FF5);
    EXPECT_FALSE(decoded(framer, filters, payload)) << "new filter set";
    const std::array<std::uint8_t, 7> otherSource{0x04, 0, 0, 0, 0, 0x03, 0};
    filters.addFilter(std::make_unique<J1939Filter>(std::span<const std::uint8_t, 7>(otherSource)));
    EXPECT_FALSE(decoded(framer, filters, payload));
    const std::array<std::uint8_t, 7> thisPgn{0x01, 0xF1, 0xFE, 0x00, 0, 0, 0};
    filters.addFilter(std::make_unique<J1939Filter>(std::span<const std::uint8_t, 7>(thisPgn)));
    EXPECT_TRUE(decoded(framer, filters, payload));
    filters.setAllFiltersToDiscard();
    EXPECT_FALSE(decoded(framer, filters, payload));
}

TEST(CanFramer, EncodesTheWorkedExamples) {
    CanFramer framer;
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

TEST(CanFramer, DecodesTheReportedCountAndAsksTheFiltersWithTheIdentifier) {
    CanFramer framer;
    std::vector<Bytes> keys;
    FilterSet filters;
    filters.addFilter(std::make_unique<RecordingFilter>(keys));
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
        EXPECT_EQ(decoded(framer, filters, c.payload), c.client) << c.name;
        if (c.client) {
            ASSERT_EQ(keys.size(), 1u) << c.name;
            EXPECT_EQ(keys[0], Bytes(c.client->begin(), c.client->begin() + 5)) << c.name;
        }
    }

    FilterSet one;
    const std::array<std::uint8_t, 9> entry{0x01, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x00};
    one.addFilter(std::make_unique<CanFilter>(std::span<const std::uint8_t, 9>(entry)));
    EXPECT_TRUE(decoded(framer, one, {0xC7, 0xFA, 0xF1, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(decoded(framer, one, {0xC7, 0xFA, 0xF1, 0x01, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Iso15765Framer, DecodesWholeSingleFramesOnlyAndAsksTheFiltersWithTheirHeader) {
    Iso15765Framer framer;
    framer.setExtendedSources({0x18DA55AA});
    std::vector<Bytes> keys;
    FilterSet filters;
    filters.addFilter(std::make_unique<RecordingFilter>(keys));
    // 18DAF100 and 18DA55AA in the cable's payload.
    const Bytes engine{0xC6, 0xDA, 0xF1, 0x00};
    const Bytes extended{0xC6, 0xDA, 0x55, 0xAA};
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<Bytes> client;
    };
    const Case cases[] = {
        {"a single frame of three bytes", cat(engine, {8, 0x03, 0x62, 0xF1, 0x90, 0xCC, 0xCC, 0xCC, 0xCC}),
         Bytes{0, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x62, 0xF1, 0x90}},
        {"seven bytes, unpadded", cat(engine, {8, 0x07, 1, 2, 3, 4, 5, 6, 7}),
         Bytes{0, 1, 0x18, 0xDA, 0xF1, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7}},
        {"a frame shorter than its length says", cat(engine, {3, 0x03, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         std::nullopt},
        {"length 0", cat(engine, {8, 0x00, 1, 2, 3, 4, 5, 6, 7}), std::nullopt},
        {"a first frame", cat(engine, {8, 0x10, 0x14, 1, 2, 3, 4, 5, 6}), std::nullopt},
        {"a consecutive frame", cat(engine, {8, 0x21, 1, 2, 3, 4, 5, 6, 7}), std::nullopt},
        {"a flow control", cat(engine, {3, 0x30, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},
        {"behind the address byte the table names", cat(extended, {8, 0xF1, 0x06, 1, 2, 3, 4, 5, 6}),
         Bytes{0, 3, 0x18, 0xDA, 0x55, 0xAA, 0xF1, 1, 2, 3, 4, 5, 6}},
        {"seven bytes do not fit behind an address byte", cat(extended, {8, 0xF1, 0x07, 1, 2, 3, 4, 5, 6}),
         std::nullopt},
        {"twelve bytes", cat(engine, {8, 0x03, 1, 2}), std::nullopt},
    };
    for (const Case& c : cases) {
        keys.clear();
        EXPECT_EQ(decoded(framer, filters, c.payload), c.client) << c.name;
        if (c.client) {
            ASSERT_EQ(keys.size(), 1u) << c.name;
            EXPECT_EQ(keys[0], Bytes(c.client->begin() + 1, c.client->begin() + 7)) << c.name;
        }
    }
    bool sent = true;
    EXPECT_TRUE(encoded(framer, {1, 0x18, 0xDA, 0x00, 0xF1, 0, 0x3E}, &sent).empty());
    EXPECT_FALSE(sent) << "every send is the network's";
}

TEST(Iso15765Framer, EchoesAndConfirmsWithTheirIndication) {
    Iso15765Framer framer;
    const Bytes sent{1, 0x18, 0xDA, 0x00, 0xF1, 0, 0x3E, 0x00};
    Message echo(framer.frameType(), sent);
    framer.prepareEcho(echo);
    ASSERT_EQ(echo.size(), 4 + 1 + 1 + 8);
    EXPECT_EQ(Bytes(echo.data().begin() + 4, echo.data().end()), cat({1, ISO15765_ACTUAL_MESSAGE}, sent));
    struct Case {
        const char* name;
        std::int16_t result;
        std::uint8_t reason;
        std::uint8_t carried;
    };
    for (const Case c : {Case{"sent", 0, 0, N_OK}, Case{"no flow control", ERR_MESSAGE_NOT_SENT, N_TIMEOUT_Bs, N_TIMEOUT_Bs},
                         Case{"the line's failure", ERR_HARDWARE_NOT_RESPONDING, N_ERROR, N_ERROR},
                         Case{"no reason", ERR_MESSAGE_NOT_SENT, 0, N_ERROR}}) {
        Bytes confirmation{9};
        ASSERT_TRUE(framer.confirmation(Message(framer.frameType(), sent), c.result, c.reason, confirmation)) << c.name;
        EXPECT_EQ(confirmation, (Bytes{ISO15765_CONFIRM, 1, 0x18, 0xDA, 0x00, 0xF1, 0, c.carried})) << c.name;
    }
    Bytes none;
    EXPECT_FALSE(CanFramer().confirmation(Message(0, sent), 0, 0, none)) << "CAN has no confirmations";
}

TEST(FilterConcurrency, FilterChangesWhileTheReaderDecodes) {
    J1939Framer framer;
    FilterSet filters;
    filters.setAllFiltersToPass();
    const Bytes payload = cat({0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3}, FF5);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            Message message(0);
            framer.decode(payload, filters, message);
        }
    });
    const std::array<std::uint8_t, 7> thisPgn{0x01, 0xF1, 0xFE, 0x00, 0, 0, 0};
    for (int i = 0; i < 2000; ++i) {
        filters.addFilter(std::make_unique<J1939Filter>(std::span<const std::uint8_t, 7>(thisPgn)));
        filters.setAllFiltersToDiscard();
        filters.setAllFiltersToPass();
    }
    stop = true;
    reader.join();
    // Whatever interleaving happened, the set now passes everything.
    Message message(0);
    EXPECT_TRUE(framer.decode(payload, filters, message).deliver);
}

} // namespace
