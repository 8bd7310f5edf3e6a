#pragma once

#include "selftest/ui/win32/ModalDialog.h"

#include <cstdint>
#include <string>

namespace selftest {
class AdapterLibrary;
}

namespace selftest::win32 {

// "Hardware Version" (template 136). Its construction asks the cable on COM<p_comPort> for its
// versions through p_adapter; when that fails it shows the port or the hardware message (owned by p_owner),
// with the reasons of a configuration or port fault below it, and has no version, and the caller does
// not show the dialog.
class HardwareVersionDialog : public ModalDialog {
public:
    HardwareVersionDialog(AdapterLibrary& p_adapter, std::int16_t p_comPort, HWND p_owner);

    bool hasVersion() const { return !m_hardwareVersion.empty() && !m_firmwareVersion.empty(); }

private:
    BOOL onInitDialog() override;

    std::string m_firmwareVersion;
    std::string m_hardwareVersion;
};

} // namespace selftest::win32
