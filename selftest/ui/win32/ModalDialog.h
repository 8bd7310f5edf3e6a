#pragma once

#include <windows.h>

#include <string>

namespace selftest::win32 {

// A modal dialog built from a template of the program's resources (VelkorSelfTest.rc). The system's
// dialog manager runs it (DialogBoxParam), centred on its owner (or on the screen when it has none);
// each subclass answers the messages it needs. OK and Cancel end the dialog with their id unless a
// subclass handles them.
class ModalDialog {
public:
    explicit ModalDialog(int aTemplateId);
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;
    virtual ~ModalDialog() = default;

    // Shows the dialog and returns the id it ended with (-1 when it could not be made).
    INT_PTR doModal(HWND aOwner);
    HWND handle() const { return m_window; }

    // The module whose resources hold the templates, pictures and icon: the program itself (or a test
    // program linked with the same resources).
    static HINSTANCE resources();

protected:
    // WM_INITDIALOG: TRUE puts the focus on the first control that takes it.
    virtual BOOL onInitDialog() { return TRUE; }
    // WM_COMMAND from control aId; true when handled.
    virtual bool onCommand(int aId, int aNotification);
    // Any other message; true when handled, with its answer in aResult.
    virtual bool onMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam, INT_PTR& aResult);

    void end(INT_PTR aResult) { EndDialog(m_window, aResult); }
    HWND item(int aId) const { return GetDlgItem(m_window, aId); }
    void setItemText(int aId, const std::string& aText) const {
        SetDlgItemTextA(m_window, aId, aText.c_str());
    }

private:
    static INT_PTR CALLBACK dialogProcedure(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam);

    int m_templateId;
    HWND m_window = nullptr;
};

} // namespace selftest::win32
