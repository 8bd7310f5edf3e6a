#include "selftest/ui/wx/DialogUnits.h"

#include <wx/window.h>

#include <algorithm>
#include <cmath>

namespace selftest {

DialogUnits::DialogUnits(wxWindow& p_window, std::initializer_list<Fit> p_fits) : m_window(p_window) {
    for (const Fit& fit : p_fits) {
        const int available = m_window.ConvertDialogToPixels(wxSize(fit.width, 0)).GetWidth();
        const int needed = m_window.GetTextExtent(fit.text).GetWidth() + fit.extra;
        if (available > 0) {
            m_stretch = std::max(m_stretch, static_cast<double>(needed) / available);
        }
    }
}

wxPoint DialogUnits::point(int p_x, int p_y) const {
    const wxPoint pixels = m_window.ConvertDialogToPixels(wxPoint(p_x, p_y));
    return wxPoint(static_cast<int>(std::lround(pixels.x * m_stretch)), pixels.y);
}

wxSize DialogUnits::size(int p_width, int p_height) const {
    const wxSize pixels = m_window.ConvertDialogToPixels(wxSize(p_width, p_height));
    return wxSize(static_cast<int>(std::lround(pixels.GetWidth() * m_stretch)), pixels.GetHeight());
}

} // namespace selftest
