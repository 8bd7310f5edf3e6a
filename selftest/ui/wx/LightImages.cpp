#include "selftest/ui/wx/LightImages.h"

#include <wx/settings.h>

#include <cmath>

namespace selftest {

namespace {

const wxColour BLACK(0, 0, 0);
const wxColour DARK_GREY(128, 128, 128);
const wxColour LIGHT_GREY(192, 192, 192);
const wxColour WHITE(255, 255, 255);
const wxColour GREEN(0, 255, 0);
const wxColour YELLOW(255, 255, 0);
const wxColour RED(255, 0, 0);

void fill(wxImage& p_image, const wxColour& p_colour) {
    const wxColour shown = LightImages::systemColour(p_colour);
    p_image.SetRGB(wxRect(0, 0, p_image.GetWidth(), p_image.GetHeight()), shown.Red(), shown.Green(),
                   shown.Blue());
}

// A circle p_diameter pixels across in the square at (p_left, p_top): pixels whose centres lie within the
// circle are filled, those in its outer p_outline pixels take the outline colour.
void drawCircle(wxImage& p_image, int p_left, int p_top, int p_diameter, int p_outline,
                const wxColour& p_fill) {
    const wxColour outline = LightImages::systemColour(BLACK);
    const wxColour inside = LightImages::systemColour(p_fill);
    const double radius = p_diameter / 2.0;
    for (int y = 0; y < p_diameter; ++y) {
        for (int x = 0; x < p_diameter; ++x) {
            const double distance = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
            if (distance > radius) {
                continue;
            }
            const wxColour& colour = distance > radius - p_outline ? outline : inside;
            p_image.SetRGB(p_left + x, p_top + y, colour.Red(), colour.Green(), colour.Blue());
        }
    }
}

} // namespace

wxColour LightImages::systemColour(const wxColour& p_drawn) {
    if (p_drawn == BLACK) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    }
    if (p_drawn == DARK_GREY) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    }
    if (p_drawn == LIGHT_GREY) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    }
    if (p_drawn == WHITE) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
    }
    return p_drawn;
}

wxImage LightImages::light(MainWindowModel::LightImage p_image, int p_scale) {
    const int size = LIGHT_SIZE * p_scale;
    wxImage image(size, size);
    fill(image, LIGHT_GREY);
    wxColour colour = LIGHT_GREY;
    switch (p_image) {
    case MainWindowModel::LightImage::Green:
        colour = GREEN;
        break;
    case MainWindowModel::LightImage::Yellow:
        colour = YELLOW;
        break;
    case MainWindowModel::LightImage::Red:
        colour = RED;
        break;
    case MainWindowModel::LightImage::Grey:
        break;
    }
    drawCircle(image, 0, 0, size, p_scale, colour);
    return image;
}

wxImage LightImages::legend(int p_diameter, int p_pitch, int p_scale) {
    const int diameter = p_diameter;
    const int border = p_scale;
    wxImage image(diameter + 2 * border, 2 * border + 2 * p_pitch + diameter);
    fill(image, LIGHT_GREY);
    const wxColour colours[] = {GREEN, YELLOW, RED};
    int top = border;
    for (const wxColour& colour : colours) {
        drawCircle(image, border, top, diameter, p_scale, colour);
        top += p_pitch;
    }
    return image;
}

} // namespace selftest
