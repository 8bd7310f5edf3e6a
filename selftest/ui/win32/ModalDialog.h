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
    explicit ModalDialog(int p_templateId);
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;
    virtual ~ModalDialog() = default;

    // Shows the dialog and returns the id it ended with (-1 when it could not be made).
    INT_PTR doModal(HWND p_owner);
    HWND handle() const { return m_window; }

    // The module whose resources hold the templates, pictures and icon: the program itself (or a test
    // program linked with the same resources).
    static HINSTANCE resources();

protected:
    // WM_INITDIALOG: TRUE puts the focus on the first control that takes it.
    virtual BOOL onInitDialog() { return TRUE; }
    // WM_COMMAND from control p_id; true when handled.
    virtual bool onCommand(int p_id, int p_notification);
    // Any other message; true when handled, with its answer in p_result.
    virtual bool onMessage(UINT p_message, WPARAM p_wParam, LPARAM p_lParam, INT_PTR& p_result);

    void end(INT_PTR p_result) { EndDialog(m_window, p_result); }
    HWND item(int p_id) const { return GetDlgItem(m_window, p_id); }
    void setItemText(int p_id, const std::string& p_text) const {
        SetDlgItemTextA(m_window, p_id, p_text.c_str());
    }

private:
    static INT_PTR CALLBACK dialogProcedure(HWND p_window, UINT p_message, WPARAM p_wParam, LPARAM p_lParam);

    int m_templateId;
    HWND m_window = nullptr;
};

} // namespace selftest::win32
