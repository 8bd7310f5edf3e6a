#include "selftest/ui/win32/TestMaskDialog.h"

#include "selftest/core/BusCheckDefinition.h"
#include "selftest/core/TestMasks.h"
#include "selftest/ui/win32/resource.h"

namespace selftest::win32 {

namespace {
std::string groupLabel(const BusCheckDefinition& p_test) {
    return std::string(p_test.name) + " Tests";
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

void TestMaskDialog::showMask(const char* p_name, int p_receiveBox, int p_transmitBox) {
    int receive = 0;
    int transmit = 0;
    readMask(p_name, receive, transmit);
    CheckDlgButton(handle(), p_receiveBox, receive != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(handle(), p_transmitBox, transmit != 0 ? BST_CHECKED : BST_UNCHECKED);
}

void TestMaskDialog::storeMask(const char* p_name, int p_receiveBox, int p_transmitBox) {
    writeMask(p_name, IsDlgButtonChecked(handle(), p_receiveBox) == BST_CHECKED ? 1 : 0,
              IsDlgButtonChecked(handle(), p_transmitBox) == BST_CHECKED ? 1 : 0);
}

bool TestMaskDialog::onCommand(int p_id, int p_notification) {
    if (p_id == IDOK) {
        OnOK();
        return true;
    }
    return ModalDialog::onCommand(p_id, p_notification);
}

void TestMaskDialog::OnOK() {
    storeMask(ATA_CHECK.name, IDC_ATA_RECEIVE, IDC_ATA_TRANSMIT);
    storeMask(ALDL_CHECK.name, IDC_ALDL_RECEIVE, IDC_ALDL_TRANSMIT);
    storeMask(J1939_CHECK.name, IDC_J1939_RECEIVE, IDC_J1939_TRANSMIT);
    end(IDOK);
}

} // namespace selftest::win32
