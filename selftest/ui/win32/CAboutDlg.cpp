#include "selftest/ui/win32/CAboutDlg.h"

#include "selftest/core/Texts.h"
#include "selftest/ui/win32/resource.h"

namespace selftest::win32 {

CAboutDlg::CAboutDlg() : ModalDialog(IDD_ABOUTBOX) {}

BOOL CAboutDlg::onInitDialog() {
    SetWindowTextA(handle(), texts::aboutTitle().c_str());
    setItemText(IDC_ABOUT_TEXT, texts::aboutText()); // a static control breaks lines at line feeds
    return TRUE;
}

} // namespace selftest::win32
