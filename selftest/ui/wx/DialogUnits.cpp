#include "selftest/ui/wx/DialogUnits.h"

#include <wx/window.h>

#include <algorithm>
#include <cmath>

namespace selftest {

DialogUnits::DialogUnits(wxWindow& aWindow, std::initializer_list<Fit> aFits) : m_window(aWindow) {
    for (const Fit& fit : aFits) {
        const int available = m_window.ConvertDialogToPixels(wxSize(fit.width, 0)).GetWidth();
        const int needed = m_window.GetTextExtent(fit.text).GetWidth() + fit.extra;
        if (available > 0) {
            m_stretch = std::max(m_stretch, static_cast<double>(needed) / available);
        }
    }
}

wxPoint DialogUnits::point(int aX, int aY) const {
    const wxPoint pixels = m_window.ConvertDialogToPixels(wxPoint(aX, aY));
    return wxPoint(static_cast<int>(std::lround(pixels.x * m_stretch)), pixels.y);
}

wxSize DialogUnits::size(int aWidth, int aHeight) const {
    const wxSize pixels = m_window.ConvertDialogToPixels(wxSize(aWidth, aHeight));
    return wxSize(static_cast<int>(std::lround(pixels.GetWidth() * m_stretch)), pixels.GetHeight());
}

} // namespace selftest
