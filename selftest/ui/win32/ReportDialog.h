#pragma once

#include "selftest/ui/win32/ModalDialog.h"

#include <string>

namespace selftest::win32 {

// The report of the last run (template 134; p_text, lines ended by a line feed) in a read-only rich
// edit view, with Print, Save and Close.
class ReportDialog : public ModalDialog {
public:
    explicit ReportDialog(std::string p_text);

    // What Save offers: the file name, and the file types (text files first), each a name and a
    // pattern.
    static constexpr const char* SAVE_NAME = "VelkorSelfTest report.txt";
    static constexpr char SAVE_FILTER[] = "Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0";

    // Prints p_text on one page of the printer p_dc as the report is printed: a document named after
    // the report, the text drawn from the page's top-left corner in the printer's default font, line
    // feeds breaking lines, a tab stop every 16 characters, nothing wrapped. false when the printer
    // refused the document.
    static bool printText(HDC p_dc, const std::string& p_text);

    // The folder Save opens in: the user's documents; empty when the system names none.
    static std::string documentsFolder();

private:
    BOOL onInitDialog() override;
    bool onCommand(int p_id, int p_notification) override;
    void OnPrint();
    void OnSave();

    std::string m_text;
};

} // namespace selftest::win32
