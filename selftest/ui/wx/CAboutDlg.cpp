#include "selftest/ui/wx/CAboutDlg.h"

#include "selftest/core/Texts.h"

#include "selftest/ui/wx/DialogUnits.h"
#include "selftest/ui/wx/LightImages.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace selftest {

wxString CAboutDlg::aboutText() {
    return wxString::FromUTF8(texts::aboutText());
}

CAboutDlg::CAboutDlg(wxWindow* p_parent) {
    Create(p_parent, wxID_ANY, wxString::FromUTF8(texts::aboutTitle()), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE);
    const DialogUnits units(*this, {{texts::COPYRIGHT_LINE, 131, 2}});
    SetClientSize(units.size(201, 98));

    new wxStaticBitmap(this, wxID_ANY, LightImages::lightBitmap(MainWindowModel::LightImage::Green, 2),
                       units.point(158, 50), units.size(21, 20));
    new wxStaticText(this, 1023, aboutText(), units.point(6, 4), units.size(131, 88),
                     wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    auto* ok = new wxButton(this, wxID_OK, "OK", units.point(144, 6), units.size(50, 14));
    ok->SetDefault();
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_OK);
}

} // namespace selftest
