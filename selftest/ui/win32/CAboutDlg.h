#pragma once

#include "selftest/ui/win32/ModalDialog.h"

namespace selftest::win32 {

// The About box (template 100): the program icon and a centred text with the program's name, version
// and the maker's rights notice; OK, Escape and the close box close it.
class CAboutDlg : public ModalDialog {
public:
    CAboutDlg();

private:
    BOOL onInitDialog() override;
};

} // namespace selftest::win32
