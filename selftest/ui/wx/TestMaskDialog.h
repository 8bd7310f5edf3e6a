#pragma once

#include <wx/dialog.h>

class wxCheckBox;

namespace selftest {

// "Select Tests to Run": per bus, whether its receive and transmit tests run. Reads the stored masks
// when it opens and writes them on OK only.
class TestMaskDialog : public wxDialog {
public:
    explicit TestMaskDialog(wxWindow* p_parent);

    enum Box {
        ATA_RECEIVE,
        ATA_TRANSMIT,
        ALDL_RECEIVE,
        ALDL_TRANSMIT,
        J1939_RECEIVE,
        J1939_TRANSMIT,
        BOX_COUNT
    };
    wxCheckBox* checkBox(Box p_box) const { return m_boxes[p_box]; }

private:
    void OnInitDialog(wxInitDialogEvent& p_event);
    void OnOK(wxCommandEvent& p_event);

    int m_aldlReceive = 0;
    int m_aldlTransmit = 0;
    int m_ataReceive = 0;
    int m_ataTransmit = 0;
    int m_j1939Receive = 0;
    int m_j1939Transmit = 0;
    wxCheckBox* m_boxes[BOX_COUNT] = {};
};

} // namespace selftest
