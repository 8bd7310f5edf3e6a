#include "selftest/ui/win32/ModalDialog.h"

#include <algorithm>

namespace selftest::win32 {

namespace {

// Puts the dialog in the middle of its owner, or of the work area of the screen when it has none,
// and keeps it inside that work area.
void centre(HWND aDialog) {
    const HWND owner = GetWindow(aDialog, GW_OWNER);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoA(MonitorFromWindow(owner != nullptr ? owner : aDialog, MONITOR_DEFAULTTOPRIMARY),
                    &monitor);
    const RECT area = monitor.rcWork;
    RECT around = area;
    if (owner != nullptr) {
        GetWindowRect(owner, &around);
    }
    RECT window{};
    GetWindowRect(aDialog, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int left = std::clamp((around.left + around.right - width) / 2, area.left,
                                std::max(area.left, area.right - width));
    const int top = std::clamp((around.top + around.bottom - height) / 2, area.top,
                               std::max(area.top, area.bottom - height));
    SetWindowPos(aDialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace

ModalDialog::ModalDialog(int aTemplateId) : m_templateId(aTemplateId) {}

HINSTANCE ModalDialog::resources() {
    return GetModuleHandleA(nullptr);
}

INT_PTR ModalDialog::doModal(HWND aOwner) {
    const INT_PTR result = DialogBoxParamA(resources(), MAKEINTRESOURCEA(m_templateId), aOwner,
                                           &ModalDialog::dialogProcedure, reinterpret_cast<LPARAM>(this));
    m_window = nullptr;
    return result;
}

bool ModalDialog::onCommand(int aId, int) {
    if (aId == IDOK || aId == IDCANCEL) {
        end(aId);
        return true;
    }
    return false;
}

bool ModalDialog::onMessage(UINT, WPARAM, LPARAM, INT_PTR&) {
    return false;
}

INT_PTR CALLBACK ModalDialog::dialogProcedure(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    ModalDialog* dialog = nullptr;
    if (aMessage == WM_INITDIALOG) {
        dialog = reinterpret_cast<ModalDialog*>(aLParam);
        dialog->m_window = aWindow;
        SetWindowLongPtrA(aWindow, DWLP_USER, aLParam);
        centre(aWindow);
        return dialog->onInitDialog();
    }
    dialog = reinterpret_cast<ModalDialog*>(GetWindowLongPtrA(aWindow, DWLP_USER));
    if (dialog == nullptr) {
        return FALSE; // messages before WM_INITDIALOG (WM_SETFONT)
    }
    if (aMessage == WM_COMMAND) {
        return dialog->onCommand(LOWORD(aWParam), HIWORD(aWParam)) ? TRUE : FALSE;
    }
    INT_PTR result = FALSE;
    if (dialog->onMessage(aMessage, aWParam, aLParam, result)) {
        // A message with an answer of its own (WM_QUERYDRAGICON) gives it as the procedure's result;
        // the others through DWLP_MSGRESULT.
        if (aMessage != WM_QUERYDRAGICON && aMessage != WM_CTLCOLORSTATIC) {
            SetWindowLongPtrA(aWindow, DWLP_MSGRESULT, result);
            return TRUE;
        }
        return result;
    }
    return FALSE;
}

} // namespace selftest::win32
