#pragma once

#include <wx/dialog.h>

namespace selftest {

// The About box: program name, version and the maker's rights notice, with one OK button.
class CAboutDlg : public wxDialog {
public:
    explicit CAboutDlg(wxWindow* p_parent);

    // The text of the box's label.
    static wxString aboutText();
};

} // namespace selftest
