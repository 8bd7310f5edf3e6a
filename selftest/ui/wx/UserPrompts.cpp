#include "selftest/ui/wx/UserPrompts.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/print.h>

#include <atomic>

namespace selftest {

namespace {

class NativePrompts : public UserPrompts {
public:
    int messageBox(const wxString& p_text, long p_style, wxWindow* p_parent) override {
        return wxMessageBox(p_text, MESSAGE_CAPTION, p_style, p_parent);
    }

    wxString saveFilePath(wxWindow* p_parent, const wxString& p_defaultName, const wxString& p_wildcard,
                          long p_style) override {
        wxFileDialog dialog(p_parent, wxFileSelectorPromptStr, wxEmptyString, p_defaultName, p_wildcard,
                            p_style);
        if (dialog.ShowModal() != wxID_OK) {
            return wxString();
        }
        return dialog.GetPath();
    }

    bool print(wxWindow* p_parent, wxPrintout& p_printout, wxPrintDialogData& p_data) override {
        wxPrinter printer(&p_data);
        return printer.Print(p_parent, &p_printout, true);
    }
};

NativePrompts s_nativePrompts;
std::atomic<UserPrompts*> s_installedPrompts{nullptr};

} // namespace

UserPrompts& UserPrompts::current() {
    UserPrompts* installed = s_installedPrompts.load();
    return installed != nullptr ? *installed : s_nativePrompts;
}

void UserPrompts::install(UserPrompts* p_prompts) {
    s_installedPrompts.store(p_prompts);
}

} // namespace selftest
