// Filters as candump writes them, and the RP1210 filter commands they become.
#include "Filters.h"
#include "VelkorRP.h"

#include <gtest/gtest.h>

namespace {

using rphost::Bytes;
using rphost::Family;
using rphost::FilterCommand;
using rphost::IdFilter;

TEST(FilterText, CandumpsReadingOfIdAndMask) {
    EXPECT_EQ(rphost::parseFilter("18FEF100:1FFFFFFF")->extended, true);
    EXPECT_EQ(rphost::parseFilter("00000021:FF")->mask, 0xFFU);
    EXPECT_EQ(rphost::parseFilter("123:7FF")->extended, false);
    for (const char* bad :
         {"18FEF100", "18FEF100:", ":FF", "800:7FF", "20000000:1FFFFFFF", "12G:7FF", "1:123456789"}) {
        EXPECT_FALSE(rphost::parseFilter(bad).has_value()) << bad;
    }
}

TEST(FilterMatch, MaskAndKindOfIdentifier) {
    const IdFilter source21 = *rphost::parseFilter("00000021:000000FF");
    EXPECT_TRUE(source21.matches({0x18FFF921, true, {}}));
    EXPECT_FALSE(source21.matches({0x18FFF922, true, {}}));
    EXPECT_FALSE(source21.matches({0x021, false, {}})); // an 11-bit frame against a 29-bit filter
    const IdFilter anyKind{0x21, 0xFF, std::nullopt};   // python-can's filter without "extended"
    EXPECT_TRUE(anyKind.matches({0x021, false, {}}));
    EXPECT_TRUE(anyKind.matches({0x18FFF921, true, {}}));
    EXPECT_TRUE(rphost::passes({}, {0x123, false, {}}));
    EXPECT_FALSE(rphost::passes({source21}, {0x123, false, {}}));
}

FilterCommand discardAll() {
    return {RP1210_Set_All_Filters_States_to_Discard, {}};
}
FilterCommand passAll() {
    return {RP1210_Set_All_Filters_States_to_Pass, {}};
}
FilterCommand j1939(Bytes p_entries) {
    return {RP1210_Set_Message_Filtering_For_J1939, std::move(p_entries)};
}
FilterCommand can(Bytes p_entries) {
    return {RP1210_Set_Message_Filtering_For_CAN, std::move(p_entries)};
}

// J1939 entries: flags (1 PGN, 2 priority, 4 source, 8 destination), PGN least significant byte
// first, priority, source, destination. Each compares the fields the mask covers whole.
TEST(FilterCommands, J1939EntriesCompareTheFieldsTheMaskCovers) {
    struct Case {
        std::vector<IdFilter> filters;
        std::vector<FilterCommand> commands;
    };
    const Case cases[] = {
        {{}, {passAll()}},
        {{*rphost::parseFilter("18FEF100:1FFFFFFF")},
         {discardAll(), j1939({0x07, 0xF1, 0xFE, 0x00, 6, 0x00, 0})}},
        {{*rphost::parseFilter("00000021:000000FF")}, {discardAll(), j1939({0x04, 0, 0, 0, 0, 0x21, 0})}},
        // PDU1: the PGN ends in 00 and the specific byte is compared as the destination.
        {{*rphost::parseFilter("18EA2100:03FFFF00")},
         {discardAll(), j1939({0x09, 0x00, 0xEA, 0x00, 0, 0, 0x21})}},
        {{*rphost::parseFilter("18EA0000:03FF0000")},
         {discardAll(), j1939({0x01, 0x00, 0xEA, 0x00, 0, 0, 0})}},
        // PDU2 without its group extension, or a PGN without its data pages: no PGN comparison.
        {{*rphost::parseFilter("18FE0021:03FF00FF")}, {discardAll(), j1939({0x04, 0, 0, 0, 0, 0x21, 0})}},
        {{*rphost::parseFilter("18FEF100:00FFFF00")}, {passAll()}},
        // A mask covering no field whole passes everything in the library; the tool checks the rest.
        {{*rphost::parseFilter("00000001:00000001")}, {passAll()}},
        {{*rphost::parseFilter("00000021:000000FF"), *rphost::parseFilter("00000000:0000F000")}, {passAll()}},
        // 11-bit filters pass nothing on J1939.
        {{*rphost::parseFilter("123:7FF")}, {discardAll()}},
        {{*rphost::parseFilter("123:7FF"), *rphost::parseFilter("0C000000:1C000000")},
         {discardAll(), j1939({0x02, 0, 0, 0, 3, 0, 0})}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rphost::filterCommands(Family::J1939, c.filters), c.commands)
            << (c.filters.empty() ? 0 : c.filters[0].id);
    }
}

// CAN entries: identifier type, mask and header (4 bytes each, most significant first); exact.
TEST(FilterCommands, CanEntriesCarryTheMaskAsItIs) {
    EXPECT_EQ(
        rphost::filterCommands(Family::Can, {*rphost::parseFilter("18FEF100:1FFFFFFF")}),
        (std::vector<FilterCommand>{discardAll(), can({1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x00})}));
    EXPECT_EQ(rphost::filterCommands(Family::Can, {*rphost::parseFilter("123:7F0")}),
              (std::vector<FilterCommand>{discardAll(), can({0, 0, 0, 0x07, 0xF0, 0, 0, 0x01, 0x20})}));
    // Without a kind: a 29-bit entry, and an 11-bit one where an 11-bit frame can match.
    EXPECT_EQ(rphost::filterCommands(Family::Can, {IdFilter{0x21, 0xFF, std::nullopt}}),
              (std::vector<FilterCommand>{discardAll(), can({1, 0, 0, 0, 0xFF, 0, 0, 0, 0x21, //
                                                             0, 0, 0, 0, 0xFF, 0, 0, 0, 0x21})}));
    EXPECT_EQ(
        rphost::filterCommands(Family::Can, {IdFilter{0x18FEF100, 0x1FFFFFFF, std::nullopt}}),
        (std::vector<FilterCommand>{discardAll(), can({1, 0x1F, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x00})}));
}

TEST(FilterCommands, J1708Mids) {
    EXPECT_EQ(rphost::midFilterCommands({}), std::vector<FilterCommand>{passAll()});
    EXPECT_EQ(
        rphost::midFilterCommands({0x80, 0x8E}),
        (std::vector<FilterCommand>{discardAll(), {RP1210_Set_Message_Filtering_For_J1708, {0x80, 0x8E}}}));
}

// ISO15765: one entry for each message type of 29 bits (1, 3) per filter, the extended address not
// compared; 11-bit filters pass nothing.
TEST(FilterCommands, Iso15765EntriesForBothTypesOf29Bits) {
    const FilterCommand passAll{RP1210_Set_All_Filters_States_to_Pass, {}};
    const FilterCommand discardAll{RP1210_Set_All_Filters_States_to_Discard, {}};
    EXPECT_EQ(rphost::iso15765FilterCommands({}), std::vector<FilterCommand>{passAll});
    EXPECT_EQ(rphost::iso15765FilterCommands({*rphost::parseFilter("18DAF100:1FFFFF00")}),
              (std::vector<FilterCommand>{discardAll,
                                          {RP1210_Set_Message_Filtering_For_ISO15765,
                                           {0x01, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x18, 0xDA, 0xF1, 0x00, 0x00, //
                                            0x03, 0x1F, 0xFF, 0xFF, 0x00, 0x00, 0x18, 0xDA, 0xF1, 0x00, 0x00}}}));
    EXPECT_EQ(rphost::iso15765FilterCommands({*rphost::parseFilter("7E8:7FF")}),
              std::vector<FilterCommand>{discardAll});
}

TEST(FlowEntries, TextAndCommand34) {
    const std::pair<const char*, std::optional<rphost::FlowEntry>> texts[] = {
        {"18DAF100,18DA00F1", rphost::FlowEntry{0x18DAF100, 0x18DA00F1, 0, 0}},
        {"18DAF117,18DA17F1,8,F5", rphost::FlowEntry{0x18DAF117, 0x18DA17F1, 8, 0xF5}},
        {"18DAF100", std::nullopt},
        {"18DAF100,18DA00F1,8", std::nullopt},
        {"18DAF100,18DA00F1,100,0", std::nullopt},
        {"20000000,18DA00F1", std::nullopt},
        {"18DAF100,,", std::nullopt},
        {"18DAF100;18DA00F1", std::nullopt},
    };
    for (const auto& [text, entry] : texts) {
        EXPECT_EQ(rphost::parseFlowEntry(text), entry) << text;
    }
    EXPECT_EQ(rphost::flowControlCommand({rphost::DEFAULT_FLOW_ENTRY, {0x18DAF117, 0x18DA17F1, 8, 0xF5}}),
              (FilterCommand{RP1210_Set_ISO15765_Flow_Control,
                             {0x01, 0x18, 0xDA, 0xF1, 0x00, 0x00, 0x18, 0xDA, 0x00, 0xF1, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                              0x01, 0x18, 0xDA, 0xF1, 0x17, 0x00, 0x18, 0xDA, 0x17, 0xF1, 0x00, 0x08, 0xF5, 0xFF,
                              0xFF}}));
}

} // namespace
