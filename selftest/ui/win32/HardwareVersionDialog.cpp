#include "selftest/ui/win32/HardwareVersionDialog.h"

#include "selftest/core/HardwareVersion.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/win32/resource.h"

namespace selftest::win32 {

HardwareVersionDialog::HardwareVersionDialog(AdapterLibrary& aAdapter, std::int16_t aComPort, HWND aOwner)
    : ModalDialog(IDD_HARDWARE_VERSION) {
    const HardwareVersionResult result = queryHardwareVersion(aAdapter, aComPort);
    if (!result.errorMessage.empty()) {
        MessageBoxA(aOwner, result.errorMessage.c_str(), texts::PROGRAM_NAME, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_hardwareVersion = result.hardware;
    m_firmwareVersion = result.firmware;
}

BOOL HardwareVersionDialog::onInitDialog() {
    setItemText(IDC_HARDWARE_TEXT, m_hardwareVersion);
    setItemText(IDC_FIRMWARE_TEXT, m_firmwareVersion);
    return TRUE;
}

} // namespace selftest::win32
