#pragma once

#include <wx/dialog.h>

#include <cstdint>

class wxStaticText;

namespace selftest {

class AdapterLibrary;

// "Hardware Version": asks the cable on p_comPort for its versions, through p_adapter, when constructed. On
// failure it shows the error message and keeps both texts empty; the caller then does not show it.
class HardwareVersionDialog : public wxDialog {
public:
    HardwareVersionDialog(wxWindow* p_parent, AdapterLibrary& p_adapter, std::int16_t p_comPort);

    bool hasVersion() const { return !m_hardwareVersion.empty() && !m_firmwareVersion.empty(); }
    const wxString& hardwareVersion() const { return m_hardwareVersion; }
    const wxString& firmwareVersion() const { return m_firmwareVersion; }

private:
    wxString m_firmwareVersion;
    wxString m_hardwareVersion;
};

} // namespace selftest
