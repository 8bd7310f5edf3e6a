#include "selftest/ui/wx/ReportPrintout.h"

#include "selftest/core/Texts.h"

#include <wx/dc.h>

#include <utility>

namespace selftest {

ReportPrintout::ReportPrintout(std::string aText)
    : wxPrintout(texts::REPORT_TITLE), m_text(std::move(aText)) {}

void ReportPrintout::GetPageInfo(int* aMinPage, int* aMaxPage, int* aFromPage, int* aToPage) {
    *aMinPage = 1;
    *aMaxPage = 1;
    *aFromPage = 1;
    *aToPage = 1;
}

bool ReportPrintout::OnPrintPage(int aPage) {
    wxDC* dc = GetDC();
    if (aPage != 1 || dc == nullptr) {
        return false;
    }
    // Text at its screen size, from the top-left corner of the printable area.
    MapScreenSizeToPage();
    const wxRect page = GetLogicalPageRect();
    dc->SetFont(*wxNORMAL_FONT);
    dc->SetTextForeground(*wxBLACK);
    dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    drawText(*dc, m_text, page.GetBottom() + 1);
    return true;
}

std::string ReportPrintout::expandTabs(const std::string& aLine) {
    std::string expanded;
    for (char c : aLine) {
        if (c == '\t') {
            expanded.append(TAB_STOP - expanded.size() % TAB_STOP, ' ');
        } else {
            expanded.push_back(c);
        }
    }
    return expanded;
}

int ReportPrintout::drawText(wxDC& aDc, const std::string& aText, int aHeight) {
    const wxCoord lineHeight = aDc.GetCharHeight();
    int lines = 0;
    std::string::size_type start = 0;
    wxCoord y = 0;
    while (start < aText.size() && y + lineHeight <= aHeight) {
        std::string::size_type end = aText.find('\n', start);
        if (end == std::string::npos) {
            end = aText.size();
        }
        const std::string line = expandTabs(aText.substr(start, end - start));
        if (!line.empty()) {
            aDc.DrawText(wxString::FromUTF8(line), 0, y);
        }
        ++lines;
        y += lineHeight;
        start = end + 1;
    }
    return lines;
}

} // namespace selftest
