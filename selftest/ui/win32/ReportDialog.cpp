#include "selftest/ui/win32/ReportDialog.h"

#include "selftest/core/ReportFile.h"
#include "selftest/core/Texts.h"
#include "selftest/ui/win32/resource.h"

#include <commdlg.h>
#include <shlobj.h>

#include <utility>

namespace selftest::win32 {

namespace {
constexpr int TWIPS_PER_INCH = 1440;
constexpr int TAB_STOP_CHARACTERS = 16;
// The page's physical size (in device pixels) in twips, rounded to the nearest.
int twips(HDC p_dc, int p_physicalSize, int p_pixelsPerInch) {
    return MulDiv(GetDeviceCaps(p_dc, p_physicalSize), TWIPS_PER_INCH, GetDeviceCaps(p_dc, p_pixelsPerInch));
}
} // namespace

ReportDialog::ReportDialog(std::string p_text) : ModalDialog(IDD_REPORT), m_text(std::move(p_text)) {}

BOOL ReportDialog::onInitDialog() {
    SetWindowTextA(handle(), texts::REPORT_TITLE);
    setItemText(IDC_REPORT_TEXT, m_text);
    return TRUE;
}

std::string ReportDialog::documentsFolder() {
    char folder[MAX_PATH] = "";
    if (SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        return {};
    }
    return folder;
}

bool ReportDialog::onCommand(int p_id, int p_notification) {
    switch (p_id) {
    case IDC_PRINT:
        OnPrint();
        return true;
    case IDC_SAVE:
        OnSave();
        return true;
    default:
        return ModalDialog::onCommand(p_id, p_notification);
    }
}

void ReportDialog::OnPrint() {
    PRINTDLGA print{};
    print.lStructSize = sizeof print;
    print.hwndOwner = handle();
    print.Flags = PD_RETURNDC | PD_PAGENUMS | PD_NOSELECTION;
    print.nFromPage = 1;
    print.nToPage = 1;
    print.nMinPage = 1;
    print.nMaxPage = 1;
    print.nCopies = 1;
    PrintDlgA(&print); // its answer is not looked at: no printer context means nothing to print
    if (print.hDevMode != nullptr) {
        GlobalFree(print.hDevMode);
    }
    if (print.hDevNames != nullptr) {
        GlobalFree(print.hDevNames);
    }
    if (print.hDC == nullptr) {
        return;
    }
    printText(print.hDC, m_text);
    DeleteDC(print.hDC);
}

bool ReportDialog::printText(HDC p_dc, const std::string& p_text) {
    // The page in twips, given to the device in its own units (it keeps its default mapping): on a
    // printer of fewer than 1440 dots per inch the rectangle reaches past the paper, whose edge is
    // then the only clipping.
    RECT page{0, 0, twips(p_dc, PHYSICALWIDTH, LOGPIXELSX), twips(p_dc, PHYSICALHEIGHT, LOGPIXELSY)};
    DOCINFOA document{};
    document.cbSize = sizeof document;
    document.lpszDocName = texts::REPORT_TITLE;
    if (StartDocA(p_dc, &document) <= 0) {
        return false;
    }
    if (StartPage(p_dc) <= 0) {
        AbortDoc(p_dc);
        return false;
    }
    std::string text = p_text; // DrawTextA takes a writable buffer
    DrawTextA(p_dc, text.data(), static_cast<int>(text.size()), &page,
              DT_LEFT | DT_TOP | DT_EXPANDTABS | DT_TABSTOP | (TAB_STOP_CHARACTERS << 8));
    EndPage(p_dc);
    return EndDoc(p_dc) > 0;
}

void ReportDialog::OnSave() {
    // The dialog offers a name, and a name typed without an extension gets ".txt". It opens in the
    // user's documents, where any user may write (not in the program's folder, the current one).
    const std::string documents = documentsFolder();
    char path[MAX_PATH] = "";
    lstrcpynA(path, SAVE_NAME, sizeof path);
    OPENFILENAMEA save{};
    save.lStructSize = sizeof save;
    save.hwndOwner = handle();
    save.lpstrFilter = SAVE_FILTER;
    save.lpstrDefExt = "txt";
    save.lpstrFile = path;
    save.nMaxFile = sizeof path;
    save.lpstrInitialDir = documents.empty() ? nullptr : documents.c_str();
    save.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_EXPLORER;
    if (GetSaveFileNameA(&save)) {
        saveReport(m_text, path); // a file that cannot be written is not reported
    }
}

} // namespace selftest::win32
