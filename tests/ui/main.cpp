// The window tests run inside one wx application for the whole process, on an X display (Xvfb).
#include "CoreSetup.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <dlfcn.h>

namespace {

// GTK animates a button's change of state; a picture taken right after the change would show it half
// way. The tests switch the animations off (GTK is loaded with wx and looked up, not compiled against).
void disableAnimations() {
    using GetSettings = void* (*)();
    using SetProperty = void (*)(void*, const char*, ...);
    auto getSettings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    auto set = reinterpret_cast<SetProperty>(dlsym(RTLD_DEFAULT, "g_object_set"));
    if (getSettings != nullptr && set != nullptr && getSettings() != nullptr) {
        set(getSettings(), "gtk-enable-animations", 0, nullptr);
    }
}

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        return 2;
    }
    disableAnimations();
    selftest::test::CoreSetup::prepare();
    const int result = RUN_ALL_TESTS();
    selftest::test::CoreSetup::cleanUp();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
