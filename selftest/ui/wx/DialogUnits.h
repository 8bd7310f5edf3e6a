#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

#include <initializer_list>

class wxWindow;

namespace selftest {

// Pixels a push button needs beside its text, and a radio button or check box beside its text.
inline constexpr int BUTTON_PADDING = 24;
inline constexpr int INDICATOR_WIDTH = 24;

// Converts a dialog template's dialog units into pixels for a window's font.
//
// Dialog units follow the font's average character size, but the texts of a template were fitted to
// the font it was drawn for; in a wider font they would be clipped. So the horizontal unit is
// stretched, uniformly for the whole window, until the widest of the given texts fits its control:
// the layout keeps its proportions and nothing overlaps.
class DialogUnits {
public:
    // A text and the width in dialog units of the control that shows it; p_extra is what the control
    // needs beside the text, in pixels (a button's padding, a check box's indicator).
    struct Fit {
        wxString text;
        int width;
        int extra;
    };

    DialogUnits(wxWindow& p_window, std::initializer_list<Fit> p_fits);

    wxPoint point(int p_x, int p_y) const;
    wxSize size(int p_width, int p_height) const;
    double stretch() const { return m_stretch; }

private:
    wxWindow& m_window;
    double m_stretch = 1.0;
};

} // namespace selftest
