#pragma once

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;

namespace selftest {

// The report of the last run (aText, lines ended by a line feed) in a read-only text view, with Print,
// Save and Close.
class ReportDialog : public wxDialog {
public:
    ReportDialog(wxWindow* aParent, std::string aText);

    const std::string& text() const { return m_text; }
    wxTextCtrl* textView() const { return m_textView; }

    // Writes aText to aPath with CR LF line ends; false when the file cannot be written.
    static bool saveText(const std::string& aText, const std::string& aPath);

private:
    void OnInitDialog(wxInitDialogEvent& aEvent);
    void OnPrint(wxCommandEvent& aEvent);
    void OnSave(wxCommandEvent& aEvent);

    std::string m_text;
    wxTextCtrl* m_textView = nullptr;
};

} // namespace selftest
