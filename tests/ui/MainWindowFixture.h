#pragma once
// A main window shown on the test display, with the core it runs on prepared for the test.

#include "UiTestSupport.h"
#include "selftest/core/Bus.h"
#include "selftest/core/Test.h"
#include "selftest/ui/VelkorSelfTestDialog.h"

#ifdef VELKOR_UI_FAKE_CORE
#include "FakeCoreControl.h"
#endif

#include <gtest/gtest.h>

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace selftest::test {

// The parts of the core a test arranges: the library's presence, the settings, a test's length.
struct CoreSetup {
    static void libraryPresent(bool aPresent) {
#ifdef VELKOR_UI_FAKE_CORE
        fake::setLibraryPresent(aPresent);
#endif
    }
    static void allowTestMaskChanges(bool aAllow) {
#ifdef VELKOR_UI_FAKE_CORE
        fake::setAllowTestMaskChanges(aAllow);
#endif
    }
    static void masks(const std::map<std::string, int>& aMasks) {
#ifdef VELKOR_UI_FAKE_CORE
        fake::setStoredMasks(aMasks);
#endif
    }
    static std::map<std::string, int> masks() {
#ifdef VELKOR_UI_FAKE_CORE
        return fake::storedMasks();
#else
        return {};
#endif
    }
    // A run that lasts until it is cancelled (long against any wait of a test).
    static void longRun(bool aLong) {
#ifdef VELKOR_UI_FAKE_CORE
        fake::setTestDuration(aLong ? 60000 : 200);
#endif
    }
    static bool busExists() {
#ifdef VELKOR_UI_FAKE_CORE
        return fake::busExists();
#else
        return false;
#endif
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserPrompts::install(&m_prompts);
        CoreSetup::libraryPresent(true);
        CoreSetup::allowTestMaskChanges(allowMaskChanges());
        CoreSetup::longRun(false);
        Bus::getInstance();
        m_dialog = std::make_unique<VelkorSelfTestDialog>();
        m_dialog->Show();
        ASSERT_TRUE(waitFor([this] { return m_dialog->IsShownOnScreen(); }));
    }

    void TearDown() override {
        m_dialog.reset();
        UserPrompts::install(nullptr);
        EXPECT_EQ(m_modal.unexpected(), 0);
        EXPECT_TRUE(m_modal.allUsed());
    }

    virtual bool allowMaskChanges() const { return false; }

    wxWindow* control(int aId) const { return m_dialog->FindWindow(aId); }
    bool enabled(int aId) const { return control(aId)->IsEnabled(); }
    std::string status() const {
        return std::string(control(VelkorSelfTestDialog::ID_STATUS)->GetLabel().utf8_str());
    }

    void selectPort(int aComPort) {
        auto* radio = static_cast<wxRadioButton*>(
            control(aComPort == 1 ? VelkorSelfTestDialog::ID_COM1 : VelkorSelfTestDialog::ID_COM2));
        radio->SetValue(true);
    }

    bool allLights(LightState aState) const {
        return m_dialog->lightState(BusLight::Ata) == aState &&
               m_dialog->lightState(BusLight::Aldl) == aState &&
               m_dialog->lightState(BusLight::J1939) == aState;
    }

    // Run Test, then wait until the run has ended (Run Test enabled again, Cancel Test disabled).
    void runToEnd() {
        ASSERT_TRUE(click(m_dialog.get(), VelkorSelfTestDialog::ID_RUN));
        ASSERT_TRUE(waitFor([this] { return !enabled(VelkorSelfTestDialog::ID_RUN); }));
        ASSERT_TRUE(waitFor(
            [this] {
                return enabled(VelkorSelfTestDialog::ID_RUN) &&
                       !enabled(VelkorSelfTestDialog::ID_CANCEL_TEST) &&
                       enabled(VelkorSelfTestDialog::ID_REPORT);
            },
            30000));
    }

    RecordingPrompts m_prompts;
    ModalActions m_modal;
    std::unique_ptr<VelkorSelfTestDialog> m_dialog;
};

inline int countLines(const std::string& aText) {
    return static_cast<int>(std::count(aText.begin(), aText.end(), '\n'));
}

} // namespace selftest::test
