#include "platform/PortName.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(PortName, ComNamesGiveTheirNumberAndNothingElseDoes) {
    const struct {
        std::string_view name;
        std::optional<unsigned> number;
    } cases[] = {
        {"COM1", 1u},  {"com2", 2u},       {"CoM10", 10u},      {"cOM9999", 9999u},
        {"COM0", {}},  {"COM01", {}},      {"COM10000", {}},    {"COM", {}},
        {"COM1a", {}}, {"COMX", {}},       {"COM-1", {}},       {"COM 1", {}},
        {" COM1", {}}, {"COM1 ", {}},      {"LPT1", {}},        {"CPM1", {}},
        {"", {}},      {"/dev/ttyS0", {}}, {"\\\\.\\COM7", {}}, {"COM1\0"sv, {}}, // a zero byte is no digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::comPortNumber(c.name), c.number) << '"' << c.name << '"';
    }
}

} // namespace
