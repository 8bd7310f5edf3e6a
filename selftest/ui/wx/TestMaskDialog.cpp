#include "selftest/ui/wx/TestMaskDialog.h"

#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/TestMasks.h"
#include "selftest/ui/wx/DialogUnits.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/statbox.h>

namespace selftest {

namespace {
constexpr const char* RECEIVE_LABEL = "Run Receive Test";
constexpr const char* TRANSMIT_LABEL = "Run Transmit Test";
constexpr const char* CANCEL_LABEL = "Cancel";

wxString groupLabel(const BusCheckDefinition& p_test) {
    return wxString(p_test.name) + " Tests";
}
} // namespace

TestMaskDialog::TestMaskDialog(wxWindow* p_parent) {
    Create(p_parent, wxID_ANY, "Select Tests to Run", wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE);
    const DialogUnits units(*this,
                            {{TRANSMIT_LABEL, 74, INDICATOR_WIDTH}, {CANCEL_LABEL, 50, BUTTON_PADDING}});
    SetClientSize(units.size(193, 118));
    auto at = [&units](int p_x, int p_y) { return units.point(p_x, p_y); };
    auto size = [&units](int p_width, int p_height) { return units.size(p_width, p_height); };

    // Group boxes first, so that they lie below the check boxes they frame.
    new wxStaticBox(this, wxID_ANY, groupLabel(ATA_CHECK), at(7, 9), size(84, 47));
    new wxStaticBox(this, wxID_ANY, groupLabel(ALDL_CHECK), at(7, 66), size(84, 47));
    new wxStaticBox(this, wxID_ANY, groupLabel(J1939_CHECK), at(102, 66), size(84, 47));

    auto* ok = new wxButton(this, wxID_OK, "OK", at(121, 15), size(50, 14));
    new wxButton(this, wxID_CANCEL, CANCEL_LABEL, at(121, 32), size(50, 14));
    ok->SetDefault();
    m_boxes[ATA_RECEIVE] = new wxCheckBox(this, 1019, RECEIVE_LABEL, at(14, 22), size(74, 10));
    m_boxes[ATA_TRANSMIT] = new wxCheckBox(this, 1020, TRANSMIT_LABEL, at(14, 38), size(74, 10));
    m_boxes[ALDL_RECEIVE] = new wxCheckBox(this, 1021, RECEIVE_LABEL, at(14, 79), size(74, 10));
    m_boxes[ALDL_TRANSMIT] = new wxCheckBox(this, 1022, TRANSMIT_LABEL, at(14, 95), size(74, 10));
    m_boxes[J1939_RECEIVE] = new wxCheckBox(this, 1023, RECEIVE_LABEL, at(109, 79), size(74, 10));
    m_boxes[J1939_TRANSMIT] = new wxCheckBox(this, 1024, TRANSMIT_LABEL, at(109, 95), size(74, 10));

    Bind(wxEVT_INIT_DIALOG, &TestMaskDialog::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &TestMaskDialog::OnOK, this, wxID_OK);
}

void TestMaskDialog::OnInitDialog(wxInitDialogEvent& p_event) {
    readMask(ATA_CHECK.name, m_ataReceive, m_ataTransmit);
    readMask(ALDL_CHECK.name, m_aldlReceive, m_aldlTransmit);
    readMask(J1939_CHECK.name, m_j1939Receive, m_j1939Transmit);
    const int values[BOX_COUNT] = {m_ataReceive,   m_ataTransmit,  m_aldlReceive,
                                   m_aldlTransmit, m_j1939Receive, m_j1939Transmit};
    for (int box = 0; box < BOX_COUNT; ++box) {
        m_boxes[box]->SetValue(values[box] != 0);
    }
    p_event.Skip();
}

void TestMaskDialog::OnOK(wxCommandEvent&) {
    m_ataReceive = m_boxes[ATA_RECEIVE]->GetValue() ? 1 : 0;
    m_ataTransmit = m_boxes[ATA_TRANSMIT]->GetValue() ? 1 : 0;
    m_aldlReceive = m_boxes[ALDL_RECEIVE]->GetValue() ? 1 : 0;
    m_aldlTransmit = m_boxes[ALDL_TRANSMIT]->GetValue() ? 1 : 0;
    m_j1939Receive = m_boxes[J1939_RECEIVE]->GetValue() ? 1 : 0;
    m_j1939Transmit = m_boxes[J1939_TRANSMIT]->GetValue() ? 1 : 0;
    writeMask(ATA_CHECK.name, m_ataReceive, m_ataTransmit);
    writeMask(ALDL_CHECK.name, m_aldlReceive, m_aldlTransmit);
    writeMask(J1939_CHECK.name, m_j1939Receive, m_j1939Transmit);
    EndModal(wxID_OK);
}

} // namespace selftest
