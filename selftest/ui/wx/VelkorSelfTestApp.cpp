#include "selftest/ui/wx/VelkorSelfTestApp.h"

#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/wx/UserPrompts.h"
#include "selftest/ui/wx/VelkorSelfTestDialog.h"

namespace selftest {

bool VelkorSelfTestApp::OnInit() {
    SetAppName(texts::PROGRAM_NAME);
    return true;
}

int VelkorSelfTestApp::OnRun() {
    return InitInstance();
}

int VelkorSelfTestApp::InitInstance(const std::string& p_libraryName) {
    std::unique_ptr<AdapterLibrary> bus;
    try {
        bus = std::make_unique<AdapterLibrary>(p_libraryName);
    } catch (...) {
        UserPrompts::current().messageBox(texts::LIBRARY_MISSING_MESSAGE, wxOK | wxCENTRE, nullptr);
        return 1;
    }
    // The window holds the AdapterLibrary from here on and deletes it when it closes.
    VelkorSelfTestDialog dialog(std::move(bus));
    if (wxTheApp != nullptr) {
        wxTheApp->SetTopWindow(&dialog);
    }
    dialog.ShowModal();
    dialog.shutdown();
    if (wxTheApp != nullptr) {
        wxTheApp->SetTopWindow(nullptr);
    }
    return 0;
}

} // namespace selftest
