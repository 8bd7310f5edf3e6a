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

void fill(wxImage& aImage, const wxColour& aColour) {
    const wxColour shown = LightImages::systemColour(aColour);
    aImage.SetRGB(wxRect(0, 0, aImage.GetWidth(), aImage.GetHeight()), shown.Red(), shown.Green(),
                  shown.Blue());
}

// A circle aDiameter pixels across in the square at (aLeft, aTop): pixels whose centres lie within the
// circle are filled, those in its outer aOutline pixels take the outline colour.
void drawCircle(wxImage& aImage, int aLeft, int aTop, int aDiameter, int aOutline, const wxColour& aFill) {
    const wxColour outline = LightImages::systemColour(BLACK);
    const wxColour inside = LightImages::systemColour(aFill);
    const double radius = aDiameter / 2.0;
    for (int y = 0; y < aDiameter; ++y) {
        for (int x = 0; x < aDiameter; ++x) {
            const double distance = std::hypot(x + 0.5 - radius, y + 0.5 - radius);
            if (distance > radius) {
                continue;
            }
            const wxColour& colour = distance > radius - aOutline ? outline : inside;
            aImage.SetRGB(aLeft + x, aTop + y, colour.Red(), colour.Green(), colour.Blue());
        }
    }
}

} // namespace

wxColour LightImages::systemColour(const wxColour& aDrawn) {
    if (aDrawn == BLACK) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    }
    if (aDrawn == DARK_GREY) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    }
    if (aDrawn == LIGHT_GREY) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    }
    if (aDrawn == WHITE) {
        return wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
    }
    return aDrawn;
}

wxImage LightImages::light(MainWindowModel::LightImage aImage, int aScale) {
    const int size = LIGHT_SIZE * aScale;
    wxImage image(size, size);
    fill(image, LIGHT_GREY);
    wxColour colour = LIGHT_GREY;
    switch (aImage) {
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
    drawCircle(image, 0, 0, size, aScale, colour);
    return image;
}

wxImage LightImages::legend(int aDiameter, int aPitch, int aScale) {
    const int diameter = aDiameter;
    const int border = aScale;
    wxImage image(diameter + 2 * border, 2 * border + 2 * aPitch + diameter);
    fill(image, LIGHT_GREY);
    const wxColour colours[] = {GREEN, YELLOW, RED};
    int top = border;
    for (const wxColour& colour : colours) {
        drawCircle(image, border, top, diameter, aScale, colour);
        top += aPitch;
    }
    return image;
}

} // namespace selftest
