#include "selftest/ui/win32/VelkorSelfTestApp.h"

#include "selftest/core/Texts.h"
#include "selftest/ui/win32/VelkorSelfTestDialog.h"

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace selftest::win32 {

namespace {

// The rich edit control of the report window lives in its own system library.
class RichEditLibrary {
public:
    RichEditLibrary() : m_module(LoadLibraryA("riched20.dll")) {}
    RichEditLibrary(const RichEditLibrary&) = delete;
    RichEditLibrary& operator=(const RichEditLibrary&) = delete;
    ~RichEditLibrary() {
        if (m_module != nullptr) {
            FreeLibrary(m_module);
        }
    }

private:
    HMODULE m_module;
};

} // namespace

std::string mainWindowFailureMessage(unsigned long p_systemError) {
    return "The main window could not be created (system error " + std::to_string(p_systemError) + ").";
}

int InitInstance(const std::string& p_libraryName) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    const RichEditLibrary richEdit;

    std::unique_ptr<AdapterLibrary> bus;
    try {
        bus = std::make_unique<AdapterLibrary>(p_libraryName);
    } catch (...) {
        MessageBoxA(nullptr, texts::LIBRARY_MISSING_MESSAGE, texts::PROGRAM_NAME, MB_OK | MB_ICONSTOP);
        return 1;
    }
    // The dialog holds the AdapterLibrary from here on and deletes it when it closes.
    VelkorSelfTestDialog dialog(std::move(bus));
    if (dialog.doModal(nullptr) == -1) {
        const DWORD error = GetLastError();
        dialog.shutdown();
        MessageBoxA(nullptr, mainWindowFailureMessage(error).c_str(), texts::PROGRAM_NAME,
                    MB_OK | MB_ICONSTOP);
        return 2;
    }
    dialog.shutdown();
    return 0;
}

} // namespace selftest::win32
