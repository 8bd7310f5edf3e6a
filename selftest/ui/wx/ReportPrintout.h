#pragma once

#include <wx/print.h>

#include <string>

namespace selftest {

// The report on one page: the text from the page's top-left corner in the default font, a line per line
// feed, tab stops every 16 characters, no wrapping; what does not fit on the page is not printed.
class ReportPrintout : public wxPrintout {
public:
    static constexpr int TAB_STOP = 16;

    explicit ReportPrintout(std::string aText);

    bool HasPage(int aPage) override { return aPage == 1; }
    void GetPageInfo(int* aMinPage, int* aMaxPage, int* aFromPage, int* aToPage) override;
    bool OnPrintPage(int aPage) override;

    // Draws aText into aDc from its origin, stopping at aHeight; answers the number of lines drawn.
    static int drawText(wxDC& aDc, const std::string& aText, int aHeight);
    // One line with its tabs expanded to the next multiple of TAB_STOP characters.
    static std::string expandTabs(const std::string& aLine);

private:
    std::string m_text;
};

} // namespace selftest
