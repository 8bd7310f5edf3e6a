#include "adapter/framers/filters/CanFilter.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/framers/filters/Iso15765Filter.h"
#include "adapter/framers/filters/J1708Filter.h"
#include "adapter/framers/filters/J1939Filter.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using namespace velkorrp;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::unique_ptr<MessageFilter> j1939(std::array<std::uint8_t, 7> p_entry) {
    return std::make_unique<J1939Filter>(std::span<const std::uint8_t, 7>(p_entry));
}

std::unique_ptr<MessageFilter> can(std::array<std::uint8_t, 9> p_entry) {
    return std::make_unique<CanFilter>(std::span<const std::uint8_t, 9>(p_entry));
}

std::unique_ptr<MessageFilter> iso15765(std::array<std::uint8_t, 11> p_entry) {
    return std::make_unique<Iso15765Filter>(std::span<const std::uint8_t, 11>(p_entry));
}

std::unique_ptr<MessageFilter> j1708(Bytes p_mids) {
    return std::make_unique<J1708Filter>(p_mids.data(), static_cast<std::int16_t>(p_mids.size()));
}

struct FilterCase {
    const char* name;
    std::unique_ptr<MessageFilter> filter;
    Bytes key;
    bool matches;
};

TEST(MessageFilter, EachClassMatchesItsKeysAsDescribed) {
    FilterCase cases[] = {
        {"J1708 listed MID", j1708({128, 140}), {140, 1, 2}, true},
        {"J1708 unlisted MID", j1708({128, 140}), {141}, false},
        {"J1708 empty filter", j1708({}), {128}, false},
        {"J1708 empty key", j1708({128}), {}, false},
        {"J1708 negative size",
         std::make_unique<J1708Filter>(Bytes{128}.data(), std::int16_t{-1}),
         {128},
         false},

        {"J1939 PGN F004", j1939({0x01, 0x04, 0xF0, 0x00, 0, 0, 0}), {0x04, 0xF0, 0x00, 3, 0x00, 0xFF}, true},
        {"J1939 upper byte zero vs nonzero",
         j1939({0x01, 0x04, 0xF0, 0x00, 0, 0, 0}),
         {0x04, 0xF0, 0x01, 3, 0x00, 0xFF},
         false},
        {"J1939 other PF",
         j1939({0x01, 0x04, 0xF0, 0x00, 0, 0, 0}),
         {0x04, 0xF1, 0x00, 3, 0x00, 0xFF},
         false},
        {"J1939 other PS",
         j1939({0x01, 0x04, 0xF0, 0x00, 0, 0, 0}),
         {0x05, 0xF0, 0x00, 3, 0x00, 0xFF},
         false},
        {"J1939 upper bytes both nonzero",
         j1939({0x01, 0x04, 0xF0, 0x01, 0, 0, 0}),
         {0x04, 0xF0, 0x03, 3, 0x00, 0xFF},
         true},
        {"J1939 priority", j1939({0x02, 0, 0, 0, 6, 0, 0}), {1, 2, 0, 6, 9, 9}, true},
        {"J1939 other priority", j1939({0x02, 0, 0, 0, 6, 0, 0}), {1, 2, 0, 3, 9, 9}, false},
        {"J1939 source", j1939({0x04, 0, 0, 0, 0, 0x03, 0}), {1, 2, 0, 6, 0x03, 9}, true},
        {"J1939 other source", j1939({0x04, 0, 0, 0, 0, 0x03, 0}), {1, 2, 0, 6, 0x04, 9}, false},
        {"J1939 PDU1 destination", j1939({0x08, 0, 0, 0, 0, 0, 0x21}), {0, 0xEF, 0, 6, 0, 0x21}, true},
        {"J1939 PDU1 other destination", j1939({0x08, 0, 0, 0, 0, 0, 0x21}), {0, 0xEF, 0, 6, 0, 0x22}, false},
        {"J1939 PDU2 has no destination", j1939({0x08, 0, 0, 0, 0, 0, 0x21}), {0, 0xF0, 0, 6, 0, 0x22}, true},
        {"J1939 upper flag bits ignored", j1939({0xF0, 9, 9, 9, 9, 9, 9}), {1, 2, 3, 4, 5, 6}, true},
        {"J1939 no flags, 6 bytes", j1939({0x00, 0, 0, 0, 0, 0, 0}), {1, 2, 3, 4, 5, 6}, true},
        {"J1939 no flags, 5 bytes", j1939({0x00, 0, 0, 0, 0, 0, 0}), {1, 2, 3, 4, 5}, false},
        {"J1939 no flags, 7 bytes", j1939({0x00, 0, 0, 0, 0, 0, 0}), {1, 2, 3, 4, 5, 6, 7}, false},

        {"CAN 29-bit equal",
         can({0x01, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x00}),
         {0x01, 0x18, 0xFE, 0xF1, 0x00},
         true},
        {"CAN 29-bit other id",
         can({0x01, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x00}),
         {0x01, 0x18, 0xFE, 0xF1, 0x01},
         false},
        {"CAN 29-bit other type",
         can({0x01, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x00}),
         {0x00, 0x18, 0xFE, 0xF1, 0x00},
         false},
        {"CAN 29-bit masked bits ignored",
         can({0x01, 0x00, 0x00, 0xFF, 0x00, 0x18, 0xFE, 0xF1, 0x00}),
         {0x01, 0x03, 0x04, 0xF1, 0x77},
         true},
        {"CAN 29-bit zero mask", can({0x01, 0, 0, 0, 0, 0x18, 0xFE, 0xF1, 0x00}), {0x01, 1, 2, 3, 4}, true},
        {"CAN 29-bit zero mask, 11-bit key", can({0x01, 0, 0, 0, 0, 0, 0, 0, 0}), {0x00, 1, 2}, false},
        {"CAN 11-bit equal",
         can({0x00, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x01, 0x23}),
         {0x00, 0x01, 0x23},
         true},
        {"CAN 11-bit other id",
         can({0x00, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x01, 0x24}),
         {0x00, 0x01, 0x23},
         false},
        {"CAN 11-bit, 5-byte key",
         can({0x00, 0x00, 0x00, 0x07, 0xFF, 0x00, 0x00, 0x01, 0x23}),
         {0x00, 0x00, 0x00, 0x01, 0x23},
         false},
        {"CAN 11-bit upper type bits ignored",
         can({0xFE, 0xAA, 0xAA, 0x07, 0xFF, 0xBB, 0xBB, 0x01, 0x23}),
         {0x00, 0x01, 0x23},
         true},

        // ISO15765: type, mask, address mask, header, address header; key type, identifier, address.
        {"ISO15765 identifier under the mask",
         iso15765({0x01, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x18, 0xDA, 0xF1, 0x77, 0x00}),
         {0x01, 0x18, 0xDA, 0xF1, 0x00, 0x00},
         true},
        {"ISO15765 other identifier",
         iso15765({0x01, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x18, 0xDA, 0xF1, 0x77, 0x00}),
         {0x01, 0x18, 0xDA, 0xF2, 0x00, 0x00},
         false},
        {"ISO15765 other type",
         iso15765({0x01, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x18, 0xDA, 0xF1, 0x77, 0x00}),
         {0x03, 0x18, 0xDA, 0xF1, 0x00, 0x00},
         false},
        {"ISO15765 the address byte of a type without one is not compared",
         iso15765({0x01, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0xDA, 0xF1, 0x00, 0x12}),
         {0x01, 0x18, 0xDA, 0xF1, 0x00, 0x34},
         true},
        {"ISO15765 extended, address under its mask",
         iso15765({0x03, 0x1F, 0xFF, 0xFF, 0xFF, 0xF0, 0x18, 0xDA, 0xF1, 0x00, 0x12}),
         {0x03, 0x18, 0xDA, 0xF1, 0x00, 0x1E},
         true},
        {"ISO15765 extended, other address",
         iso15765({0x03, 0x1F, 0xFF, 0xFF, 0xFF, 0xF0, 0x18, 0xDA, 0xF1, 0x00, 0x12}),
         {0x03, 0x18, 0xDA, 0xF1, 0x00, 0x22},
         false},
        {"ISO15765 a key cut short",
         iso15765({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
         {0x01, 0x18, 0xDA, 0xF1, 0x00},
         false},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(c.filter->matches(c.key), c.matches) << c.name;
    }
}

TEST(FilterSet, CommandSemantics) {
    const Bytes fromSource0{0x04, 0xF0, 0x00, 3, 0x00, 0xFF};
    const Bytes fromSource3{0x04, 0xF0, 0x00, 3, 0x03, 0xFF};
    const Bytes fromSource5{0x04, 0xF0, 0x00, 3, 0x05, 0xFF};

    FilterSet set;
    EXPECT_FALSE(set.passesFilters(fromSource0)) << "a new set refuses everything";
    EXPECT_FALSE(set.passesFilters({}));

    set.setAllFiltersToPass(); // command 3
    EXPECT_TRUE(set.passesFilters(fromSource0));
    EXPECT_TRUE(set.passesFilters({}));

    set.addFilter(j1939({0x04, 0, 0, 0, 0, 0x00, 0}));
    set.addFilter(j1939({0x04, 0, 0, 0, 0, 0x03, 0}));
    EXPECT_TRUE(set.passesFilters(fromSource0)) << "filters widen";
    EXPECT_TRUE(set.passesFilters(fromSource3));
    EXPECT_FALSE(set.passesFilters(fromSource5));

    set.setAllFiltersToDiscard(); // command 17
    EXPECT_FALSE(set.passesFilters(fromSource0));
    set.addFilter(nullptr);
    EXPECT_FALSE(set.passesFilters(fromSource0)) << "a null filter does not open the set";
    set.addFilter(j1939({0x04, 0, 0, 0, 0, 0x05, 0}));
    EXPECT_FALSE(set.passesFilters(fromSource0)) << "earlier filters were forgotten";
    EXPECT_TRUE(set.passesFilters(fromSource5));

    set.setAllFiltersToPass();
    EXPECT_TRUE(set.passesFilters(fromSource3)) << "command 3 forgets the filters";
}

TEST(FilterSet, AnEmptyJ1708FilterAloneLetsNothingThrough) {
    FilterSet set;
    set.setAllFiltersToPass();
    set.addFilter(j1708({}));
    EXPECT_FALSE(set.passesFilters(Bytes{128, 1}));
    set.addFilter(j1708({128}));
    EXPECT_TRUE(set.passesFilters(Bytes{128, 1}));
}

// What a filter command's data make of a set: whole entries of the kind's size, or nothing at all.
TEST(FilterSet, AddFromCommandTakesWholeEntriesOrNothing) {
    const Bytes j1939Entry{0x04, 0, 0, 0, 0, 0x03, 0}; // source 3
    const Bytes canEntry(9, 0);
    struct Case {
        const char* name;
        FilterKind kind;
        Bytes data;
        std::int16_t size;
        bool taken;
    };
    const Case cases[] = {
        {"one J1939 entry", FilterKind::J1939, j1939Entry, 7, true},
        {"J1939, a byte short", FilterKind::J1939, j1939Entry, 6, false},
        {"J1939, negative size", FilterKind::J1939, j1939Entry, -7, false},
        {"two CAN entries", FilterKind::Can, Bytes(18, 0), 18, true},
        {"CAN, a byte over", FilterKind::Can, Bytes(10, 0), 10, false},
        {"J1708 MIDs", FilterKind::J1708, Bytes{128, 130}, 2, true},
        {"J1708, no MIDs", FilterKind::J1708, Bytes{}, 0, true},
        {"two ISO15765 entries", FilterKind::Iso15765, Bytes(22, 0), 22, true},
        {"ISO15765, a CAN entry's size", FilterKind::Iso15765, Bytes(9, 0), 9, false},
        {"no filters for the protocol", FilterKind::None, canEntry, 9, false},
    };
    for (const Case& c : cases) {
        FilterSet set;
        EXPECT_EQ(set.addFromCommand(c.kind, c.data.data(), c.size), c.taken) << c.name;
        // A refused command leaves a new set as it was: refusing everything.
        if (!c.taken) {
            set.setAllFiltersToPass();
            EXPECT_TRUE(set.passesFilters(Bytes{0x04, 0xF0, 0x00, 3, 0x05, 0xFF})) << c.name;
        }
    }
    FilterSet set;
    ASSERT_TRUE(set.addFromCommand(FilterKind::J1939, j1939Entry.data(), 7));
    EXPECT_TRUE(set.passesFilters(Bytes{0x04, 0xF0, 0x00, 3, 0x03, 0xFF}));
    EXPECT_FALSE(set.passesFilters(Bytes{0x04, 0xF0, 0x00, 3, 0x05, 0xFF}));
    EXPECT_FALSE(set.addFromCommand(FilterKind::J1939, nullptr, 7)) << "a size with no data";
}

} // namespace
