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
    bool onCommand(int aId, int aNotification) override;
    void OnOK();
    void showMask(const char* aName, int aReceiveBox, int aTransmitBox);
    void storeMask(const char* aName, int aReceiveBox, int aTransmitBox);
};

} // namespace selftest::win32
