#include "selftest/ui/win32/TestMaskDialog.h"

#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/TestMasks.h"
#include "selftest/ui/win32/resource.h"

namespace selftest::win32 {

namespace {
std::string groupLabel(const BusCheckDefinition& aTest) {
    return std::string(aTest.name) + " Tests";
}
} // namespace

TestMaskDialog::TestMaskDialog() : ModalDialog(IDD_TEST_MASK) {}

BOOL TestMaskDialog::onInitDialog() {
    setItemText(IDC_ATA_GROUP, groupLabel(ATA_CHECK));
    setItemText(IDC_ALDL_GROUP, groupLabel(ALDL_CHECK));
    setItemText(IDC_J1939_GROUP, groupLabel(J1939_CHECK));
    showMask(ATA_CHECK.name, IDC_ATA_RECEIVE, IDC_ATA_TRANSMIT);
    showMask(ALDL_CHECK.name, IDC_ALDL_RECEIVE, IDC_ALDL_TRANSMIT);
    showMask(J1939_CHECK.name, IDC_J1939_RECEIVE, IDC_J1939_TRANSMIT);
    return TRUE;
}

void TestMaskDialog::showMask(const char* aName, int aReceiveBox, int aTransmitBox) {
    int receive = 0;
    int transmit = 0;
    readMask(aName, receive, transmit);
    CheckDlgButton(handle(), aReceiveBox, receive != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(handle(), aTransmitBox, transmit != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void TestMaskDialog::storeMask(const char* aName, int aReceiveBox, int aTransmitBox) {
    writeMask(aName, IsDlgButtonChecked(handle(), aReceiveBox) == BST_CHECKED ? 1 : 0,
              IsDlgButtonChecked(handle(), aTransmitBox) == BST_CHECKED ? 1 : 0);
}

bool TestMaskDialog::onCommand(int aId, int aNotification) {
    if (aId == IDOK) {
        OnOK();
        return true;
    }
    return ModalDialog::onCommand(aId, aNotification);
}

void TestMaskDialog::OnOK() {
    storeMask(ATA_CHECK.name, IDC_ATA_RECEIVE, IDC_ATA_TRANSMIT);
    storeMask(ALDL_CHECK.name, IDC_ALDL_RECEIVE, IDC_ALDL_TRANSMIT);
    storeMask(J1939_CHECK.name, IDC_J1939_RECEIVE, IDC_J1939_TRANSMIT);
    end(IDOK);
}

} // namespace selftest::win32
