#include "selftest/ui/TestMaskDialog.h"

#include "selftest/core/TestMasks.h"
#include "selftest/ui/DialogUnits.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/statbox.h>

namespace selftest {

TestMaskDialog::TestMaskDialog(wxWindow* aParent) {
    Create(aParent, wxID_ANY, "Select Tests to Run", wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE);
    const DialogUnits units(*this,
                            {{"Run Transmit Test", 74, INDICATOR_WIDTH}, {"Cancel", 50, BUTTON_PADDING}});
    SetClientSize(units.size(193, 118));
    auto at = [&units](int aX, int aY) { return units.point(aX, aY); };
    auto size = [&units](int aWidth, int aHeight) { return units.size(aWidth, aHeight); };

    // Group boxes first, so that they lie below the check boxes they frame.
    new wxStaticBox(this, wxID_ANY, "ATA Tests", at(7, 9), size(84, 47));
    new wxStaticBox(this, wxID_ANY, "ALDL Tests", at(7, 66), size(84, 47));
    new wxStaticBox(this, wxID_ANY, "J1939 Tests", at(102, 66), size(84, 47));

    auto* ok = new wxButton(this, wxID_OK, "OK", at(121, 15), size(50, 14));
    new wxButton(this, wxID_CANCEL, "Cancel", at(121, 32), size(50, 14));
    ok->SetDefault();
    m_boxes[ATA_RECEIVE] = new wxCheckBox(this, 1019, "Run Receive Test", at(14, 22), size(74, 10));
    m_boxes[ATA_TRANSMIT] = new wxCheckBox(this, 1020, "Run Transmit Test", at(14, 38), size(74, 10));
    m_boxes[ALDL_RECEIVE] = new wxCheckBox(this, 1021, "Run Receive Test", at(14, 79), size(74, 10));
    m_boxes[ALDL_TRANSMIT] = new wxCheckBox(this, 1022, "Run Transmit Test", at(14, 95), size(74, 10));
    m_boxes[J1939_RECEIVE] = new wxCheckBox(this, 1023, "Run Receive Test", at(109, 79), size(74, 10));
    m_boxes[J1939_TRANSMIT] = new wxCheckBox(this, 1024, "Run Transmit Test", at(109, 95), size(74, 10));

    Bind(wxEVT_INIT_DIALOG, &TestMaskDialog::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &TestMaskDialog::OnOK, this, wxID_OK);
}

void TestMaskDialog::OnInitDialog(wxInitDialogEvent& aEvent) {
    readMask("ATA", m_ataReceive, m_ataTransmit);
    readMask("ALDL", m_aldlReceive, m_aldlTransmit);
    readMask("J1939", m_j1939Receive, m_j1939Transmit);
    const int values[BOX_COUNT] = {m_ataReceive,   m_ataTransmit,  m_aldlReceive,
                                   m_aldlTransmit, m_j1939Receive, m_j1939Transmit};
    for (int box = 0; box < BOX_COUNT; ++box) {
        m_boxes[box]->SetValue(values[box] != 0);
    }
    aEvent.Skip();
}

void TestMaskDialog::OnOK(wxCommandEvent&) {
    m_ataReceive = m_boxes[ATA_RECEIVE]->GetValue() ? 1 : 0;
    m_ataTransmit = m_boxes[ATA_TRANSMIT]->GetValue() ? 1 : 0;
    m_aldlReceive = m_boxes[ALDL_RECEIVE]->GetValue() ? 1 : 0;
    m_aldlTransmit = m_boxes[ALDL_TRANSMIT]->GetValue() ? 1 : 0;
    m_j1939Receive = m_boxes[J1939_RECEIVE]->GetValue() ? 1 : 0;
    m_j1939Transmit = m_boxes[J1939_TRANSMIT]->GetValue() ? 1 : 0;
    writeMask("ATA", m_ataReceive, m_ataTransmit);
    writeMask("ALDL", m_aldlReceive, m_aldlTransmit);
    writeMask("J1939", m_j1939Receive, m_j1939Transmit);
    EndModal(wxID_OK);
}

} // namespace selftest
