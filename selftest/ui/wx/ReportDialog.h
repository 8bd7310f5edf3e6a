#pragma once

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;

namespace selftest {

// The report of the last run (p_text, lines ended by a line feed) in a read-only text view, with Print,
// Save and Close.
class ReportDialog : public wxDialog {
public:
    ReportDialog(wxWindow* p_parent, std::string p_text);

    const std::string& text() const { return m_text; }
    wxTextCtrl* textView() const { return m_textView; }

    // Writes p_text to p_path with the line feeds of a Linux text file; false when it cannot be written.
    static bool saveText(const std::string& p_text, const std::string& p_path);

private:
    void growToShowEveryLine();
    void OnInitDialog(wxInitDialogEvent& p_event);
    void OnPrint(wxCommandEvent& p_event);
    void OnSave(wxCommandEvent& p_event);

    std::string m_text;
    wxTextCtrl* m_textView = nullptr;
};

} // namespace selftest
