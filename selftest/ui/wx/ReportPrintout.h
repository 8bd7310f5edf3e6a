#pragma once

#include <wx/print.h>

#include <string>

namespace selftest {

// The report on one page: the text from the page's top-left corner in the default font, a line per line
// feed, tab stops every 16 characters, no wrapping; what does not fit on the page is not printed.
class ReportPrintout : public wxPrintout {
public:
    static constexpr int TAB_STOP = 16;

    explicit ReportPrintout(std::string p_text);

    bool HasPage(int p_page) override { return p_page == 1; }
    void GetPageInfo(int* p_minPage, int* p_maxPage, int* p_fromPage, int* p_toPage) override;
    bool OnPrintPage(int p_page) override;

    // Draws p_text into p_dc from its origin, stopping at p_height; answers the number of lines drawn.
    static int drawText(wxDC& p_dc, const std::string& p_text, int p_height);
    // One line with its tabs expanded to the next multiple of TAB_STOP characters.
    static std::string expandTabs(const std::string& p_line);

private:
    std::string m_text;
};

} // namespace selftest
