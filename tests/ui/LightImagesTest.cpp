#include "selftest/ui/wx/LightImages.h"

#include <gtest/gtest.h>

#include <wx/settings.h>

#include <set>
#include <tuple>

namespace selftest {
namespace {

using Rgb = std::tuple<int, int, int>;

Rgb pixel(const wxImage& p_image, int p_x, int p_y) {
    return {p_image.GetRed(p_x, p_y), p_image.GetGreen(p_x, p_y), p_image.GetBlue(p_x, p_y)};
}

Rgb rgb(const wxColour& p_colour) {
    return {p_colour.Red(), p_colour.Green(), p_colour.Blue()};
}

Rgb system(wxSystemColour p_index) {
    return rgb(wxSystemSettings::GetColour(p_index));
}

std::set<Rgb> colours(const wxImage& p_image) {
    std::set<Rgb> found;
    for (int y = 0; y < p_image.GetHeight(); ++y) {
        for (int x = 0; x < p_image.GetWidth(); ++x) {
            found.insert(pixel(p_image, x, y));
        }
    }
    return found;
}

TEST(LightImages, LegendIsThreeOutlinedCirclesOnTheButtonFace) {
    const wxImage legend = LightImages::legend(LightImages::LEGEND_DIAMETER, LightImages::LEGEND_PITCH, 1);
    ASSERT_EQ(legend.GetWidth(), 13);
    ASSERT_EQ(legend.GetHeight(), 43);
    // Circle centres at 1 + 5, 15 apart: green, yellow, red from the top.
    EXPECT_EQ(pixel(legend, 6, 6), Rgb(0, 255, 0));
    EXPECT_EQ(pixel(legend, 6, 21), Rgb(255, 255, 0));
    EXPECT_EQ(pixel(legend, 6, 36), Rgb(255, 0, 0));
    // Each circle's top and bottom rows are outline; the 4 rows between circles and the corners are face.
    for (int top : {1, 16, 31}) {
        EXPECT_EQ(pixel(legend, 6, top), system(wxSYS_COLOUR_BTNTEXT)) << top;
        EXPECT_EQ(pixel(legend, 6, top + 10), system(wxSYS_COLOUR_BTNTEXT)) << top;
    }
    for (int y : {12, 13, 14, 15, 27, 28, 29, 30, 0, 42}) {
        EXPECT_EQ(pixel(legend, 6, y), system(wxSYS_COLOUR_BTNFACE)) << y;
    }
    EXPECT_EQ(pixel(legend, 0, 0), system(wxSYS_COLOUR_BTNFACE));
    const std::set<Rgb> allowed = {system(wxSYS_COLOUR_BTNTEXT), system(wxSYS_COLOUR_BTNFACE), Rgb(0, 255, 0),
                                   Rgb(255, 255, 0), Rgb(255, 0, 0)};
    for (const Rgb& colour : colours(legend)) {
        EXPECT_TRUE(allowed.count(colour) == 1);
    }
}

TEST(LightImages, LightsAreTwelvePixelsAndScale) {
    using Image = MainWindowModel::LightImage;
    const std::tuple<Image, Rgb> cases[] = {
        {Image::Green, Rgb(0, 255, 0)},
        {Image::Red, Rgb(255, 0, 0)},
        {Image::Yellow, Rgb(255, 255, 0)},
        {Image::Grey, system(wxSYS_COLOUR_BTNFACE)},
    };
    for (const auto& [image, centre] : cases) {
        for (int scale : {1, 2}) {
            const wxImage light = LightImages::light(image, scale);
            const int size = 12 * scale;
            ASSERT_EQ(light.GetWidth(), size);
            ASSERT_EQ(light.GetHeight(), size);
            EXPECT_EQ(pixel(light, size / 2, size / 2), centre);
            EXPECT_EQ(pixel(light, size / 2, 0), system(wxSYS_COLOUR_BTNTEXT));
            EXPECT_EQ(pixel(light, size / 2, scale - 1), system(wxSYS_COLOUR_BTNTEXT));
            EXPECT_EQ(pixel(light, 0, 0), system(wxSYS_COLOUR_BTNFACE));
        }
    }
}

TEST(LightImages, GreysTakeTheSystemButtonColours) {
    EXPECT_EQ(rgb(LightImages::systemColour(wxColour(0, 0, 0))), system(wxSYS_COLOUR_BTNTEXT));
    EXPECT_EQ(rgb(LightImages::systemColour(wxColour(128, 128, 128))), system(wxSYS_COLOUR_BTNSHADOW));
    EXPECT_EQ(rgb(LightImages::systemColour(wxColour(192, 192, 192))), system(wxSYS_COLOUR_BTNFACE));
    EXPECT_EQ(rgb(LightImages::systemColour(wxColour(255, 255, 255))), system(wxSYS_COLOUR_BTNHIGHLIGHT));
    EXPECT_EQ(rgb(LightImages::systemColour(wxColour(0, 255, 0))), Rgb(0, 255, 0));
}

} // namespace
} // namespace selftest
