#include "selftest/ui/wx/HardwareVersionDialog.h"

#include "selftest/core/HardwareVersion.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/wx/DialogUnits.h"
#include "selftest/ui/wx/UserPrompts.h"

#include <wx/button.h>
#include <wx/stattext.h>

namespace selftest {

namespace {
constexpr const char* HARDWARE_LABEL = "Hardware Version :";
constexpr const char* FIRMWARE_LABEL = "Firmware Version :";
} // namespace

HardwareVersionDialog::HardwareVersionDialog(wxWindow* p_parent, AdapterLibrary& p_adapter,
                                             std::int16_t p_comPort) {
    const HardwareVersionResult result = queryHardwareVersion(p_adapter, p_comPort);
    if (!result.errorMessage.empty()) {
        UserPrompts::current().messageBox(
            wxString::FromUTF8(texts::withReasons(result.errorMessage, result.reasons)), wxOK, p_parent);
    } else {
        m_hardwareVersion = wxString::FromUTF8(result.hardware);
        m_firmwareVersion = wxString::FromUTF8(result.firmware);
    }

    Create(p_parent, wxID_ANY, "Hardware Version", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    const DialogUnits units(*this, {{HARDWARE_LABEL, 61, 2}, {FIRMWARE_LABEL, 63, 2}});
    SetClientSize(units.size(189, 41));
    auto at = [&units](int p_x, int p_y) { return units.point(p_x, p_y); };
    auto size = [&units](int p_width, int p_height) { return units.size(p_width, p_height); };
    auto* ok = new wxButton(this, wxID_OK, "OK", at(129, 7), size(50, 14));
    ok->SetDefault();
    SetEscapeId(wxID_OK);
    new wxStaticText(this, wxID_ANY, HARDWARE_LABEL, at(5, 6), size(61, 10), wxST_NO_AUTORESIZE);
    new wxStaticText(this, wxID_ANY, FIRMWARE_LABEL, at(5, 25), size(63, 10), wxST_NO_AUTORESIZE);
    new wxStaticText(this, 1021, m_hardwareVersion, at(71, 7), size(47, 9), wxST_NO_AUTORESIZE);
    new wxStaticText(this, 1022, m_firmwareVersion, at(71, 26), size(48, 9), wxST_NO_AUTORESIZE);
}

} // namespace selftest
