#include "selftest/ui/wx/ReportDialog.h"

#include "selftest/core/ReportFile.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/wx/ReportPrintout.h"
#include "selftest/ui/wx/UserPrompts.h"

#include <wx/button.h>
#include <wx/cmndata.h>
#include <wx/filedlg.h>
#include <wx/display.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <utility>

namespace selftest {

namespace {
constexpr int ID_PRINT = 1013;
constexpr int ID_TEXT = 1014;
constexpr int ID_SAVE = 1015;
// Save offers text files first, and every file.
constexpr const char* SAVE_WILDCARD = "Text files (*.txt)|*.txt|All files (*.*)|*.*";
} // namespace

ReportDialog::ReportDialog(wxWindow* p_parent, std::string p_text) : m_text(std::move(p_text)) {
    Create(p_parent, wxID_ANY, texts::REPORT_TITLE, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    SetClientSize(ConvertDialogToPixels(wxSize(184, 169)));
    const wxSize buttonSize = ConvertDialogToPixels(wxSize(50, 14));
    new wxButton(this, wxID_CANCEL, "Close", ConvertDialogToPixels(wxPoint(127, 148)), buttonSize);
    new wxButton(this, ID_PRINT, "Print", ConvertDialogToPixels(wxPoint(7, 148)), buttonSize);
    m_textView = new wxTextCtrl(this, ID_TEXT, wxEmptyString, ConvertDialogToPixels(wxPoint(7, 7)),
                                ConvertDialogToPixels(wxSize(170, 132)),
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL | wxVSCROLL);
    new wxButton(this, ID_SAVE, "Save", ConvertDialogToPixels(wxPoint(67, 148)), buttonSize);
    growToShowEveryLine();

    Bind(wxEVT_INIT_DIALOG, &ReportDialog::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &ReportDialog::OnPrint, this, ID_PRINT);
    Bind(wxEVT_BUTTON, &ReportDialog::OnSave, this, ID_SAVE);
}

void ReportDialog::growToShowEveryLine() {
    // 132 dialog units hold about 16 lines of GTK's text view, and a report of three buses has 18:
    // the view grows by what it lacks for the whole report (as far as the screen allows), and the
    // buttons and the window with it.
    const int lines = static_cast<int>(std::count(m_text.begin(), m_text.end(), '\n')) +
                      (m_text.empty() || m_text.back() != '\n' ? 1 : 0);
    const int lineHeight = m_textView->GetCharHeight();
    const wxSize view = m_textView->GetSize();
    const int wanted = m_textView->GetSizeFromTextSize(-1, lines * lineHeight).GetHeight();
    const int room = wxGetDisplaySize().GetHeight() / 2;
    const int extra = std::min(std::max(0, wanted - view.GetHeight()), room);
    if (extra == 0) {
        return;
    }
    m_textView->SetSize(view.GetWidth(), view.GetHeight() + extra);
    for (wxWindow* child : GetChildren()) {
        if (child != m_textView) {
            child->Move(child->GetPosition() + wxPoint(0, extra));
        }
    }
    SetClientSize(GetClientSize() + wxSize(0, extra));
}

void ReportDialog::OnInitDialog(wxInitDialogEvent& p_event) {
    m_textView->ChangeValue(wxString::FromUTF8(m_text));
    m_textView->SetInsertionPoint(0);
    p_event.Skip();
}

void ReportDialog::OnPrint(wxCommandEvent&) {
    wxPrintDialogData data;
    data.SetMinPage(1);
    data.SetMaxPage(1);
    data.SetFromPage(1);
    data.SetToPage(1);
    data.EnablePageNumbers(false);
    ReportPrintout printout(m_text);
    UserPrompts::current().print(this, printout, data);
}

void ReportDialog::OnSave(wxCommandEvent&) {
    const wxString path = UserPrompts::current().saveFilePath(this, texts::REPORT_FILE_NAME, SAVE_WILDCARD,
                                                              wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!path.empty()) {
        // A file that cannot be written is not reported.
        saveText(m_text, std::string(path.utf8_str()));
    }
}

bool ReportDialog::saveText(const std::string& p_text, const std::string& p_path) {
    return saveReport(p_text, p_path, LineEnds::Lf);
}

} // namespace selftest
