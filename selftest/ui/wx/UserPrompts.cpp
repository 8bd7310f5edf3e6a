#include "selftest/ui/wx/UserPrompts.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/print.h>

#include <atomic>

namespace selftest {

namespace {

class NativePrompts : public UserPrompts {
public:
    int messageBox(const wxString& aText, long aStyle, wxWindow* aParent) override {
        return wxMessageBox(aText, MESSAGE_CAPTION, aStyle, aParent);
    }

    wxString saveFilePath(wxWindow* aParent, const wxString& aWildcard, long aStyle) override {
        wxFileDialog dialog(aParent, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString, aWildcard,
                            aStyle);
        if (dialog.ShowModal() != wxID_OK) {
            return wxString();
        }
        return dialog.GetPath();
    }

    bool print(wxWindow* aParent, wxPrintout& aPrintout, wxPrintDialogData& aData) override {
        wxPrinter printer(&aData);
        return printer.Print(aParent, &aPrintout, true);
    }
};

NativePrompts s_nativePrompts;
std::atomic<UserPrompts*> s_installedPrompts{nullptr};

} // namespace

UserPrompts& UserPrompts::current() {
    UserPrompts* installed = s_installedPrompts.load();
    return installed != nullptr ? *installed : s_nativePrompts;
}

void UserPrompts::install(UserPrompts* aPrompts) {
    s_installedPrompts.store(aPrompts);
}

} // namespace selftest
