#include "MainWindowFixture.h"

#include "selftest/ui/wx/CAboutDlg.h"
#include "selftest/ui/wx/ReportDialog.h"
#include "selftest/ui/wx/VelkorSelfTestApp.h"

#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

namespace selftest::test {
namespace {

using D = VelkorSelfTestDialog;

const char* const SUCCESSFUL_REPORT = "Start ATATest.\n"
                                      "  Connect test was successful.\n"
                                      "  Receive test was successful.\n"
                                      "  Transmit test was successful.\n"
                                      "Stop ATATest.\n\n"
                                      "Start ALDLTest.\n"
                                      "  Connect test was successful.\n"
                                      "  Receive test was successful.\n"
                                      "  Transmit test was successful.\n"
                                      "Stop ALDLTest.\n\n"
                                      "Start J1939Test.\n"
                                      "  Connect test was successful.\n"
                                      "  Receive test was successful.\n"
                                      "  Transmit test was successful.\n"
                                      "Stop J1939Test.\n\n";

TEST(Startup, WithoutTheLibraryOnlyTheMessageIsShown) {
    RecordingPrompts prompts;
    ModalActions modal;
    UserPrompts::install(&prompts);
    const int status = VelkorSelfTestApp::InitInstance(CoreSetup::libraryName(false));
    UserPrompts::install(nullptr);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(
        prompts.messages(),
        std::vector<std::string>{"Could not find a valid VelkorRP DLL.\nThe application will terminate.\n\n"
                                 "Please check the installation procedures for the Velkor COM cable."});
    EXPECT_EQ(modal.opened(), 0);
    EXPECT_TRUE(wxTopLevelWindows.empty());
    EXPECT_FALSE(CoreSetup::libraryLoaded());
}

TEST_F(MainWindowTest, StartsIdleWithCom1AndWithoutAdvanced) {
    EXPECT_EQ(m_dialog->GetTitle(), "Velkor COM Self Test");
    EXPECT_TRUE(enabled(D::ID_RUN));
    EXPECT_FALSE(enabled(D::ID_CANCEL_TEST));
    EXPECT_FALSE(enabled(D::ID_REPORT));
    EXPECT_TRUE(enabled(wxID_CANCEL));
    EXPECT_TRUE(enabled(D::ID_HARDWARE_VERSION));
    EXPECT_FALSE(control(D::ID_ADVANCED)->IsShown());
    EXPECT_FALSE(enabled(D::ID_ADVANCED));
    EXPECT_TRUE(static_cast<wxRadioButton*>(control(D::ID_COM1))->GetValue());
    EXPECT_TRUE(allLights(LightState::Idle));
    EXPECT_EQ(status(), "");
}

TEST_F(MainWindowTest, RunOnCom1EndsWithThreeSuccessesAndTheReport) {
    runToEnd();
    EXPECT_TRUE(allLights(LightState::Success));
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(m_prompts.messages().empty());
    EXPECT_FALSE(screenshot(*m_dialog, "main-after-run").empty());

    m_modal.expect([](wxDialog& p_dialog) {
        auto& report = dynamic_cast<ReportDialog&>(p_dialog);
        EXPECT_EQ(report.GetTitle(), "Report");
        const std::string shown(report.textView()->GetValue().utf8_str());
        EXPECT_EQ(shown, SUCCESSFUL_REPORT);
        EXPECT_EQ(countLines(shown), 18);
        EXPECT_FALSE(screenshot(report, "report").empty());
        click(&report, wxID_CANCEL);
    });
    ASSERT_TRUE(click(m_dialog.get(), D::ID_REPORT));
    EXPECT_EQ(m_modal.opened(), 1);
}

// The lights belong to the port of their run: choosing the other port puts them out, choosing the
// same one keeps them.
TEST_F(MainWindowTest, ChoosingTheOtherPortPutsTheLightsOfTheRunOut) {
    runToEnd();
    ASSERT_TRUE(allLights(LightState::Success));
    choosePort(1);
    EXPECT_TRUE(allLights(LightState::Success));
    choosePort(2);
    EXPECT_TRUE(allLights(LightState::Idle));
    EXPECT_TRUE(m_prompts.messages().empty()) << "choosing a port tries nothing";
}

TEST_F(MainWindowTest, RunOnCom2ShowsThePortMessageAndLeavesTheLightsIdle) {
    selectPort(2);
    runToEnd();
    EXPECT_EQ(m_dialog->comPort(), 2);
    expectPort2Message(m_prompts.messages());
    EXPECT_TRUE(allLights(LightState::Idle));
    EXPECT_NE(m_dialog->report().find("  Could not open COM2.\n"), std::string::npos);
}

TEST_F(MainWindowTest, ControlsDuringARunAndCancel) {
    CoreSetup::quietCable(true);
    ASSERT_TRUE(click(m_dialog.get(), D::ID_RUN));
    ASSERT_TRUE(waitFor([this] { return enabled(D::ID_CANCEL_TEST); }));
    EXPECT_FALSE(enabled(D::ID_RUN));
    EXPECT_FALSE(enabled(D::ID_REPORT));
    EXPECT_FALSE(enabled(D::ID_HARDWARE_VERSION));
    EXPECT_TRUE(enabled(wxID_CANCEL));
    EXPECT_TRUE(enabled(D::ID_COM1));
    EXPECT_TRUE(enabled(D::ID_COM2));
    ASSERT_TRUE(waitFor([this] { return status() == "ATA: Receive test."; }));

    ASSERT_TRUE(click(m_dialog.get(), D::ID_CANCEL_TEST));
    ASSERT_TRUE(waitFor([this] { return enabled(D::ID_RUN) && enabled(D::ID_REPORT); }));
    EXPECT_FALSE(enabled(D::ID_CANCEL_TEST));
    EXPECT_TRUE(allLights(LightState::Idle));
    const std::string report = m_dialog->report();
    const std::string cancelLine = "The user canceled all test at this point.\n";
    ASSERT_GE(report.size(), cancelLine.size());
    EXPECT_EQ(report.substr(report.size() - cancelLine.size()), cancelLine);
    EXPECT_EQ(report.find("Stop ATATest."), std::string::npos);
}

TEST_F(MainWindowTest, ExitDuringARunEndsTheRunnerAndDeletesTheBus) {
    CoreSetup::quietCable(true);
    ASSERT_TRUE(click(m_dialog.get(), D::ID_RUN));
    ASSERT_TRUE(waitFor([this] { return enabled(D::ID_CANCEL_TEST); }));
    ASSERT_TRUE(click(m_dialog.get(), wxID_CANCEL));
    // Exit returned: the runner thread has been joined and the AdapterLibrary deleted.
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_EQ(m_dialog->GetReturnCode(), wxID_CANCEL);
    EXPECT_FALSE(m_dialog->hasBus());
    EXPECT_FALSE(CoreSetup::libraryLoaded());
    EXPECT_NE(m_dialog->report().find("The user canceled all test at this point.\n"), std::string::npos);
}

TEST_F(MainWindowTest, ExitWithoutARunStillWritesTheCancelLine) {
    ASSERT_TRUE(click(m_dialog.get(), wxID_CANCEL));
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_EQ(m_dialog->report(), "The user canceled all test at this point.\n");
}

TEST_F(MainWindowTest, ExitWhileThePortMessageIsPendingDoesNotHang) {
    // The runner waits for the port message box, which the UI thread has not shown yet when Exit
    // arrives: Exit must release it rather than wait for the runner forever.
    selectPort(2);
    ASSERT_TRUE(click(m_dialog.get(), D::ID_RUN));
    ASSERT_TRUE(click(m_dialog.get(), wxID_CANCEL));
    EXPECT_FALSE(m_dialog->IsShown());
    EXPECT_FALSE(m_dialog->hasBus());
    EXPECT_FALSE(CoreSetup::libraryLoaded());
    // The runner has been joined, so all it queued is in the queue: a box still queued is not shown.
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(m_prompts.messages().empty());
}

TEST_F(MainWindowTest, EnterOnARadioButtonClosesAndEndsCleanly) {
    CoreSetup::quietCable(true);
    ASSERT_TRUE(click(m_dialog.get(), D::ID_RUN));
    ASSERT_TRUE(waitFor([this] { return enabled(D::ID_CANCEL_TEST); }));
    wxWindow* com1 = control(D::ID_COM1);
    wxUIActionSimulator simulator;
    // No window manager: the keyboard focus follows the pointer into the window.
    simulator.MouseMove(com1->GetScreenRect().GetRight() + 1, com1->GetScreenRect().GetTop() + 2);
    com1->SetFocus();
    ASSERT_TRUE(waitFor([com1] { return wxWindow::FindFocus() == com1; }));
    simulator.Char(WXK_RETURN);
    ASSERT_TRUE(waitFor([this] { return !m_dialog->IsShown(); }));
    EXPECT_EQ(m_dialog->GetReturnCode(), wxID_OK);
    EXPECT_FALSE(m_dialog->hasBus());
    EXPECT_FALSE(CoreSetup::libraryLoaded());
}

TEST_F(MainWindowTest, AboutFromF1AndFromTheContextMenuItem) {
    for (int route = 0; route < 2; ++route) {
        m_modal.expect([route](wxDialog& p_dialog) {
            EXPECT_EQ(p_dialog.GetTitle(), "About VelkorSelfTest");
            auto* text = p_dialog.FindWindow(1023);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(text->GetLabel(), CAboutDlg::aboutText());
            EXPECT_TRUE(CAboutDlg::aboutText().StartsWith("\nVelkor COM Self Test\n\nVersion 1.0.0.0\n\n"));
            if (route == 0) {
                EXPECT_FALSE(screenshot(p_dialog, "about").empty());
            }
            click(&p_dialog, wxID_OK);
        });
        if (route == 0) {
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = WXK_F1;
            m_dialog->GetEventHandler()->ProcessEvent(key);
        } else {
            wxCommandEvent item(wxEVT_MENU, D::ID_ABOUT);
            m_dialog->GetEventHandler()->ProcessEvent(item);
        }
        EXPECT_EQ(m_modal.opened(), route + 1);
    }
}

} // namespace
} // namespace selftest::test
