#include "selftest/ui/CAboutDlg.h"

#include "selftest/ui/LightImages.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace selftest {

wxString CAboutDlg::aboutText() {
    return wxString("\n") + "Velkor COM Self Test" + "\n\nVersion " + "1.0.0.0" + "\n\n" +
           "Copyright (C) Tessaly Labs.\nAll rights reserved.";
}

CAboutDlg::CAboutDlg(wxWindow* aParent) {
    Create(aParent, wxID_ANY, "About VelkorSelfTest", wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE);
    SetClientSize(ConvertDialogToPixels(wxSize(201, 98)));

    new wxStaticBitmap(this, wxID_ANY, LightImages::lightBitmap(LightState::Success, 2),
                       ConvertDialogToPixels(wxPoint(158, 50)), ConvertDialogToPixels(wxSize(21, 20)));
    new wxStaticText(this, 1023, aboutText(), ConvertDialogToPixels(wxPoint(6, 4)),
                     ConvertDialogToPixels(wxSize(131, 88)), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    auto* ok = new wxButton(this, wxID_OK, "OK", ConvertDialogToPixels(wxPoint(144, 6)),
                            ConvertDialogToPixels(wxSize(50, 14)));
    ok->SetDefault();
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_OK);
}

} // namespace selftest
