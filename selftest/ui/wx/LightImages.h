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

    // One light at p_scale times its base size.
    static wxImage light(MainWindowModel::LightImage p_image, int p_scale);
    // The legend: circles p_diameter across whose centres lie p_pitch pixels apart, with a 1-pixel
    // border (times p_scale); green, yellow, red from the top.
    static wxImage legend(int p_diameter, int p_pitch, int p_scale);

    static wxBitmap lightBitmap(MainWindowModel::LightImage p_image, int p_scale) {
        return wxBitmap(light(p_image, p_scale));
    }
    static wxBitmap legendBitmap(int p_diameter, int p_pitch, int p_scale) {
        return wxBitmap(legend(p_diameter, p_pitch, p_scale));
    }

    // The colour that a drawn colour shows in: black, dark grey, light grey and white become the
    // system's button text, shadow, face and highlight colours; others stay.
    static wxColour systemColour(const wxColour& p_drawn);
};

} // namespace selftest
