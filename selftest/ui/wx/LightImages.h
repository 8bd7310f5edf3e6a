#pragma once

#include "selftest/core/MainWindowModel.h"

#include <wx/bitmap.h>
#include <wx/image.h>

namespace selftest {

// The result lights and the legend, drawn in code. They are drawn in black, dark grey, light grey and
// white plus the three light colours; the greys and black and white then take the system's button
// colours, so that an idle light looks like an empty hole in the dialog's face.
class LightImages {
public:
    // Base sizes: a light is 12 x 12 pixels; the legend 13 x 43 (three circles 11 across, 4 apart).
    static constexpr int LIGHT_SIZE = 12;
    static constexpr int LEGEND_DIAMETER = 11;
    static constexpr int LEGEND_PITCH = 15;

    // One light at aScale times its base size.
    static wxImage light(MainWindowModel::LightImage aImage, int aScale);
    // The legend: circles aDiameter across whose centres lie aPitch pixels apart, with a 1-pixel
    // border (times aScale); green, yellow, red from the top.
    static wxImage legend(int aDiameter, int aPitch, int aScale);

    static wxBitmap lightBitmap(MainWindowModel::LightImage aImage, int aScale) {
        return wxBitmap(light(aImage, aScale));
    }
    static wxBitmap legendBitmap(int aDiameter, int aPitch, int aScale) {
        return wxBitmap(legend(aDiameter, aPitch, aScale));
    }

    // The colour that a drawn colour shows in: black, dark grey, light grey and white become the
    // system's button text, shadow, face and highlight colours; others stay.
    static wxColour systemColour(const wxColour& aDrawn);
};

} // namespace selftest
