#include "selftest/ui/win32/HardwareVersionDialog.h"

#include "selftest/core/HardwareVersion.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/win32/resource.h"

namespace selftest::win32 {

HardwareVersionDialog::HardwareVersionDialog(AdapterLibrary& p_adapter, std::int16_t p_comPort, HWND p_owner)
    : ModalDialog(IDD_HARDWARE_VERSION) {
    const HardwareVersionResult result = queryHardwareVersion(p_adapter, p_comPort);
    if (!result.errorMessage.empty()) {
        MessageBoxA(p_owner, texts::withReasons(result.errorMessage, result.reasons).c_str(),
                    texts::PROGRAM_NAME, MB_OK | MB_ICONEXCLAMATION);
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
