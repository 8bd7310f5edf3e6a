#pragma once

#include "selftest/ui/win32/ModalDialog.h"

#include <string>

namespace selftest::win32 {

// "Select Tests to Run" (template 135): per bus, whether the receive and the transmit test run. Reads
// the buses' test masks when it opens and writes them on OK; Cancel writes nothing.
class TestMaskDialog : public ModalDialog {
public:
    TestMaskDialog();

private:
    BOOL onInitDialog() override;
    bool onCommand(int p_id, int p_notification) override;
    void OnOK();
    void showMask(const char* p_name, int p_receiveBox, int p_transmitBox);
    void storeMask(const char* p_name, int p_receiveBox, int p_transmitBox);
};

} // namespace selftest::win32
