#include "selftest/ui/win32/ModalDialog.h"

#include <algorithm>

namespace selftest::win32 {

namespace {

// Puts the dialog in the middle of its owner, or of the work area of the screen when it has none,
// and keeps it inside that work area.
void centre(HWND p_dialog) {
    const HWND owner = GetWindow(p_dialog, GW_OWNER);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoA(MonitorFromWindow(owner != nullptr ? owner : p_dialog, MONITOR_DEFAULTTOPRIMARY),
                    &monitor);
    const RECT area = monitor.rcWork;
    RECT around = area;
    if (owner != nullptr) {
        GetWindowRect(owner, &around);
    }
    RECT window{};
    GetWindowRect(p_dialog, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int left = std::clamp((around.left + around.right - width) / 2, area.left,
                                std::max(area.left, area.right - width));
    const int top = std::clamp((around.top + around.bottom - height) / 2, area.top,
                               std::max(area.top, area.bottom - height));
    SetWindowPos(p_dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

ModalDialog::ModalDialog(int p_templateId) : m_templateId(p_templateId) {}

HINSTANCE ModalDialog::resources() {
    return GetModuleHandleA(nullptr);
}

INT_PTR ModalDialog::doModal(HWND p_owner) {
    const INT_PTR result = DialogBoxParamA(resources(), MAKEINTRESOURCEA(m_templateId), p_owner,
                                           &ModalDialog::dialogProcedure, reinterpret_cast<LPARAM>(this));
    m_window = nullptr;
    return result;
}

bool ModalDialog::onCommand(int p_id, int) {
    if (p_id == IDOK || p_id == IDCANCEL) {
        end(p_id);
        return true;
    }
    return false;
}

bool ModalDialog::onMessage(UINT, WPARAM, LPARAM, INT_PTR&) {
    return false;
}

INT_PTR CALLBACK ModalDialog::dialogProcedure(HWND p_window, UINT p_message, WPARAM p_wParam,
                                              LPARAM p_lParam) {
    ModalDialog* dialog = nullptr;
    if (p_message == WM_INITDIALOG) {
        dialog = reinterpret_cast<ModalDialog*>(p_lParam);
        dialog->m_window = p_window;
        SetWindowLongPtrA(p_window, DWLP_USER, p_lParam);
        centre(p_window);
        return dialog->onInitDialog();
    }
    dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrA(p_window, DWLP_USER));
    if (dialog == nullptr) {
        return FALSE; // messages before WM_INITDIALOG (WM_SETFONT)
    }
    if (p_message == WM_COMMAND) {
        return dialog->onCommand(LOWORD(p_wParam), HIWORD(p_wParam)) ? TRUE : FALSE;
    }
    INT_PTR result = FALSE;
    if (dialog->onMessage(p_message, p_wParam, p_lParam, result)) {
        // A message with an answer of its own (WM_QUERYDRAGICON) gives it as the procedure's result;
        // the others through DWLP_MSGRESULT.
        if (p_message != WM_QUERYDRAGICON && p_message != WM_CTLCOLORSTATIC) {
            SetWindowLongPtrA(p_window, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return result;
    }
    return FALSE;
}

} // namespace selftest::win32
