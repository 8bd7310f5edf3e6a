#pragma once
// A main window shown on the test display, with the core it runs on prepared for the test.

#include "UiTestSupport.h"
#include "selftest/core/AdapterLibrary.h"
#include "selftest/ui/wx/VelkorSelfTestDialog.h"

#include "CoreSetup.h"

#include <gtest/gtest.h>

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace selftest::test {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserPrompts::install(&m_prompts);
        CoreSetup::allowTestMaskChanges(allowMaskChanges());
        CoreSetup::quietCable(false);
        CoreSetup::versionAnswered(true);
        CoreSetup::masks({});
        auto bus = std::make_unique<AdapterLibrary>(CoreSetup::libraryName());
        CoreSetup::busCreated();
        CoreSetup::portSelected(1);
        m_dialog = std::make_unique<VelkorSelfTestDialog>(std::move(bus));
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

    wxWindow* control(int p_id) const { return m_dialog->FindWindow(p_id); }
    bool enabled(int p_id) const { return control(p_id)->IsEnabled(); }
    std::string status() const {
        return std::string(control(VelkorSelfTestDialog::ID_STATUS)->GetLabel().utf8_str());
    }

    void selectPort(int p_comPort) {
        auto* radio = static_cast<wxRadioButton*>(
            control(p_comPort == 1 ? VelkorSelfTestDialog::ID_COM1 : VelkorSelfTestDialog::ID_COM2));
        radio->SetValue(true);
        CoreSetup::portSelected(p_comPort);
    }

    // The user's choice of a port: the radio button is set and tells the window, as a click does.
    void choosePort(int p_comPort) {
        selectPort(p_comPort);
        const int id = p_comPort == 1 ? VelkorSelfTestDialog::ID_COM1 : VelkorSelfTestDialog::ID_COM2;
        wxCommandEvent chosen(wxEVT_RADIOBUTTON, id);
        chosen.SetEventObject(control(id));
        chosen.SetInt(1);
        control(id)->ProcessWindowEvent(chosen);
    }

    bool allLights(LightState p_state) const {
        return m_dialog->lightState(BusLight::Ata) == p_state &&
               m_dialog->lightState(BusLight::Aldl) == p_state &&
               m_dialog->lightState(BusLight::J1939) == p_state;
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

// The message box of a port that cannot be opened, COM2.
inline const char* const PORT2_MESSAGE =
    "Could not open COM2.\nPlease check the COM port settings on your PC and try again.";

// The one message box of COM2's failure: the message, then, below an empty line, the reasons the
// program found, the library's text for 194 first.
inline void expectPort2Message(const std::vector<std::string>& p_messages) {
    ASSERT_EQ(p_messages.size(), 1u);
    EXPECT_EQ(p_messages[0].rfind(std::string(PORT2_MESSAGE) + "\n\nVelkorRP answered 194: ", 0), 0u)
        << p_messages[0];
}

inline int countLines(const std::string& p_text) {
    return static_cast<int>(std::count(p_text.begin(), p_text.end(), '\n'));
}

} // namespace selftest::test
