#include "selftest/ui/wx/ReportPrintout.h"

#include "selftest/core/Texts.h"

#include <wx/dc.h>

#include <utility>

namespace selftest {

ReportPrintout::ReportPrintout(std::string p_text)
    : wxPrintout(texts::REPORT_TITLE), m_text(std::move(p_text)) {}

void ReportPrintout::GetPageInfo(int* p_minPage, int* p_maxPage, int* p_fromPage, int* p_toPage) {
    *p_minPage = 1;
    *p_maxPage = 1;
    *p_fromPage = 1;
    *p_toPage = 1;
}

bool ReportPrintout::OnPrintPage(int p_page) {
    wxDC* dc = GetDC();
    if (p_page != 1 || dc == nullptr) {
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

std::string ReportPrintout::expandTabs(const std::string& p_line) {
    std::string expanded;
    for (char c : p_line) {
        if (c == '\t') {
            expanded.append(TAB_STOP - expanded.size() % TAB_STOP, ' ');
        } else {
            expanded.push_back(c);
        }
    }
    return expanded;
}

int ReportPrintout::drawText(wxDC& p_dc, const std::string& p_text, int p_height) {
    const wxCoord lineHeight = p_dc.GetCharHeight();
    int lines = 0;
    std::string::size_type start = 0;
    wxCoord y = 0;
    while (start < p_text.size() && y + lineHeight <= p_height) {
        std::string::size_type end = p_text.find('\n', start);
        if (end == std::string::npos) {
            end = p_text.size();
        }
        const std::string line = expandTabs(p_text.substr(start, end - start));
        if (!line.empty()) {
            p_dc.DrawText(wxString::FromUTF8(line), 0, y);
        }
        ++lines;
        y += lineHeight;
        start = end + 1;
    }
    return lines;
}

} // namespace selftest
