#pragma once

#include "selftest/ui/win32/ModalDialog.h"

#include <string>

namespace selftest::win32 {

// The report of the last run (template 134; aText, lines ended by a line feed) in a read-only rich
// edit view, with Print, Save and Close.
class ReportDialog : public ModalDialog {
public:
    explicit ReportDialog(std::string aText);

    // What Save offers: the file name, and the file types (text files first), each a name and a
    // pattern.
    static constexpr const char* SAVE_NAME = "VelkorSelfTest report.txt";
    static constexpr char SAVE_FILTER[] = "Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";

    // Prints aText on one page of the printer aDc as the report is printed: a document named after
    // the report, the text drawn from the page's top-left corner in the printer's default font, line
    // feeds breaking lines, a tab stop every 16 characters, nothing wrapped. false when the printer
    // refused the document.
    static bool printText(HDC aDc, const std::string& aText);

private:
    BOOL onInitDialog() override;
    bool onCommand(int aId, int aNotification) override;
    void OnPrint();
    void OnSave();

    std::string m_text;
};

} // namespace selftest::win32
