#include "adapter/config/IniValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> allTokens(std::string p_list) {
    std::vector<std::string> items;
    while (!p_list.empty()) {
        items.push_back(velkorrp::nextToken(p_list));
    }
    return items;
}

TEST(IniValues, NextTokenSplitsAtEveryCommaWithoutTrimming) {
    struct Case {
        const char* list;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"1,2", {"1", "2"}}, {"1,2,", {"1", "2"}},          {"1,,2", {"1", "", "2"}}, {",1", {"", "1"}},
        {",", {""}},         {"COM1, 57", {"COM1", " 57"}}, {"single", {"single"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allTokens(c.list), c.items) << c.list;
    }

    std::string list = "a,b";
    EXPECT_EQ(velkorrp::nextToken(list), "a");
    EXPECT_EQ(list, "b");
    EXPECT_EQ(velkorrp::nextToken(list), "b");
    EXPECT_EQ(list, "");
}

TEST(IniValues, ReadIntegerReadsDecimalUpToTheFirstOtherCharacter) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {
        {"1", 1},          {"  42", 42}, {"\t-7", -7}, {"+15", 15},
        {"12abc", 12},     {"1.5", 1},   {"", 0},      {"letters", 0},
        {"-", 0},          {" - 5", 0},  {"0x10", 0},  {"2147483647", 2147483647},
        {"4294967297", 1}, // beyond 32 bits: kept modulo 2^32
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velkorrp::readInteger(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(IniValues, GetIniValueTellsWhetherAValueIsThere) {
    const platform::IniFile file = platform::IniFile::fromText("[S]\nfull=x\nempty=\nblank=   \n");
    std::string value = "previous";
    EXPECT_TRUE(velkorrp::getIniValue(file, value, "s", "FULL"));
    EXPECT_EQ(value, "x");
    for (const char* key : {"empty", "blank", "absent"}) {
        value = "previous";
        EXPECT_FALSE(velkorrp::getIniValue(file, value, "S", key)) << key;
        EXPECT_EQ(value, "") << key;
    }
}

} // namespace
