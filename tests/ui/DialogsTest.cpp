#include "MainWindowFixture.h"

#include "selftest/ui/wx/HardwareVersionDialog.h"
#include "selftest/ui/wx/ReportDialog.h"
#include "selftest/ui/wx/ReportPrintout.h"
#include "selftest/ui/wx/TestMaskDialog.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/generic/printps.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace selftest::test {
namespace {

using D = VelkorSelfTestDialog;

std::string readFile(const std::string& p_path) {
    std::ifstream file(p_path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string tempPath(const std::string& p_name) {
    return (std::filesystem::temp_directory_path() /
            ("velkor-ui-" + std::to_string(::getpid()) + "-" + p_name))
        .string();
}

// No two controls of a window overlap (group boxes frame others and are left out), every control lies
// inside the client area, and every text fits its control.
void expectTidy(wxWindow& p_window) {
    const wxRect client(wxPoint(0, 0), p_window.GetClientSize());
    std::vector<wxWindow*> controls;
    for (wxWindow* child : p_window.GetChildren()) {
        if (!child->IsShown()) {
            continue;
        }
        EXPECT_TRUE(client.Contains(child->GetRect())) << child->GetLabel() << " outside the window";
        if (dynamic_cast<wxStaticBox*>(child) == nullptr) {
            controls.push_back(child);
        }
        const wxString label = child->GetLabel();
        if (!label.empty() && dynamic_cast<wxTextCtrl*>(child) == nullptr &&
            label.Find('\n') == wxNOT_FOUND) {
            EXPECT_GE(child->GetSize().GetWidth(), child->GetTextExtent(label).GetWidth())
                << label << " is clipped";
        }
    }
    for (std::size_t a = 0; a < controls.size(); ++a) {
        for (std::size_t b = a + 1; b < controls.size(); ++b) {
            EXPECT_FALSE(controls[a]->GetRect().Intersects(controls[b]->GetRect()))
                << controls[a]->GetLabel() << " overlaps " << controls[b]->GetLabel();
        }
    }
}

TEST_F(MainWindowTest, MainWindowIsTidy) {
    expectTidy(*m_dialog);
}

class ReportWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        runToEnd();
    }
    // Opens the report window and runs p_action in it.
    void inReport(std::function<void(ReportDialog&)> p_action) {
        m_modal.expect([p_action](wxDialog& p_dialog) { p_action(dynamic_cast<ReportDialog&>(p_dialog)); });
        ASSERT_TRUE(click(m_dialog.get(), D::ID_REPORT));
        EXPECT_EQ(m_modal.opened(), 1);
    }
};

TEST_F(ReportWindowTest, SaveOffersATextFileWritesLineFeedsAndReplacesAnExistingFile) {
    const std::string path = tempPath("report.txt");
    {
        std::ofstream existing(path, std::ios::binary);
        existing << std::string(5000, 'x');
    }
    m_prompts.savePath = path;
    inReport([](ReportDialog& p_report) {
        expectTidy(p_report);
        EXPECT_TRUE(click(&p_report, 1015));
    });
    // Asked with the overwrite question, offering a name and text files first.
    EXPECT_EQ(m_prompts.lastSaveStyle & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT),
              wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    EXPECT_EQ(m_prompts.lastDefaultName, "VelkorSelfTest report.txt");
    EXPECT_EQ(m_prompts.lastWildcard, "Text files (*.txt)|*.txt|All files (*.*)|*.*");
    // A Linux text file: the report exactly, its line feeds as they are.
    EXPECT_EQ(readFile(path), m_dialog->report());
    EXPECT_EQ(countLines(readFile(path)), 18);
    std::filesystem::remove(path);
}

// The whole report of a run is in sight: the last line of text lies inside the view.
TEST_F(ReportWindowTest, EveryLineOfTheReportIsShown) {
    inReport([](ReportDialog& p_report) {
        wxTextCtrl& view = *p_report.textView();
        const std::string text = p_report.text();
        // The start of the last line that has text ("Stop J1939Test.").
        const std::size_t last = text.rfind('\n', text.find_last_not_of('\n')) + 1;
        const wxPoint at = view.PositionToCoords(static_cast<long>(last));
        ASSERT_NE(at, wxDefaultPosition);
        EXPECT_LE(at.y + view.GetCharHeight(), view.GetClientSize().GetHeight())
            << "the last line starts at " << at.y << " in a view " << view.GetClientSize().GetHeight() << " high";
        expectTidy(p_report);
    });
}

TEST_F(ReportWindowTest, SaveCancelledOrUnwritableDoesNothing) {
    const std::string unwritable = tempPath("no-such-folder") + "/report.txt";
    inReport([this, unwritable](ReportDialog& p_report) {
        m_prompts.savePath.clear();
        EXPECT_TRUE(click(&p_report, 1015));
        m_prompts.savePath = unwritable;
        EXPECT_TRUE(click(&p_report, 1015));
        EXPECT_TRUE(p_report.IsModal());
    });
    EXPECT_FALSE(std::filesystem::exists(unwritable));
    EXPECT_TRUE(m_prompts.messages().empty());
}

TEST_F(ReportWindowTest, PrintsOnePageOfTheReport) {
    m_prompts.printPath = tempPath("report.ps");
    inReport([](ReportDialog& p_report) { EXPECT_TRUE(click(&p_report, 1013)); });
    EXPECT_EQ(m_prompts.printMinPage, 1);
    EXPECT_EQ(m_prompts.printMaxPage, 1);
    const std::string postscript = readFile(m_prompts.printPath);
    EXPECT_NE(postscript.find("%%Page: 1"), std::string::npos);
    EXPECT_EQ(postscript.find("%%Page: 2"), std::string::npos);
    for (const char* line : {"(Start ATATest.)", "(Stop J1939Test.)", "(  Transmit test was successful.)"}) {
        EXPECT_NE(postscript.find(line), std::string::npos) << line;
    }
    std::filesystem::remove(m_prompts.printPath);
}

TEST(ReportPrintout, ALongReportPrintsOnlyItsFirstPage) {
    std::string text;
    for (int line = 1; line <= 400; ++line) {
        text += "Line" + std::to_string(line) + "\tend\n";
    }
    const std::string path = tempPath("long.ps");
    wxPrintDialogData data;
    data.SetFromPage(1);
    data.SetToPage(1);
    data.GetPrintData().SetFilename(path);
    data.GetPrintData().SetPrintMode(wxPRINT_MODE_FILE);
    wxPostScriptPrinter printer(&data);
    ReportPrintout printout(text);
    ASSERT_TRUE(printer.Print(nullptr, &printout, false)) << wxPrinter::GetLastError();
    const std::string postscript = readFile(path);
    EXPECT_NE(postscript.find("%%Page: 1"), std::string::npos);
    EXPECT_NE(postscript.find("(Line1           end)"), std::string::npos);
    EXPECT_NE(postscript.find("(Line10          end)"), std::string::npos);
    EXPECT_EQ(postscript.find("(Line400"), std::string::npos);
    EXPECT_EQ(postscript.find("%%Page: 2"), std::string::npos);
    if (!HasFailure()) {
        std::filesystem::remove(path);
    }
}

TEST(ReportPrintout, TabsStopEverySixteenCharacters) {
    EXPECT_EQ(ReportPrintout::expandTabs("a\tb"), "a" + std::string(15, ' ') + "b");
    EXPECT_EQ(ReportPrintout::expandTabs(std::string(16, 'x') + "\t"),
              std::string(16, 'x') + std::string(16, ' '));
    EXPECT_EQ(ReportPrintout::expandTabs("\t\t"), std::string(32, ' '));
}

class AdvancedTest : public MainWindowTest {
protected:
    bool allowMaskChanges() const override { return true; }
};

TEST_F(AdvancedTest, AdvancedIsShownAndDisabledDuringARun) {
    EXPECT_TRUE(control(D::ID_ADVANCED)->IsShown());
    EXPECT_TRUE(enabled(D::ID_ADVANCED));
    CoreSetup::quietCable(true);
    ASSERT_TRUE(click(m_dialog.get(), D::ID_RUN));
    ASSERT_TRUE(waitFor([this] { return enabled(D::ID_CANCEL_TEST); }));
    EXPECT_FALSE(enabled(D::ID_ADVANCED));
    ASSERT_TRUE(click(m_dialog.get(), D::ID_CANCEL_TEST));
    ASSERT_TRUE(waitFor([this] { return enabled(D::ID_RUN); }));
    EXPECT_TRUE(enabled(D::ID_ADVANCED));
}

// The window as the demo shows it: Advanced there and enabled again after a run of three successes
// (its screenshot is the README's picture, docs/selftest.png).
TEST_F(AdvancedTest, RunWithAdvancedAllowedEndsWithThreeSuccessesAndAdvancedEnabled) {
    runToEnd();
    EXPECT_TRUE(allLights(LightState::Success));
    EXPECT_TRUE(control(D::ID_ADVANCED)->IsShown());
    EXPECT_TRUE(enabled(D::ID_ADVANCED));
    expectTidy(*m_dialog);
    EXPECT_FALSE(screenshot(*m_dialog, "main-advanced-after-run").empty());
}

TEST_F(AdvancedTest, SelectionReadsTheMasksAndWritesThemOnOk) {
    CoreSetup::masks({{"ALDL", 2}, {"J1939", 7}});
    m_modal.expect([](wxDialog& p_dialog) {
        auto& masks = dynamic_cast<TestMaskDialog&>(p_dialog);
        EXPECT_EQ(masks.GetTitle(), "Select Tests to Run");
        using B = TestMaskDialog;
        // ATA has no stored mask: both set; ALDL 2: transmit only; J1939 7: both.
        const bool expected[B::BOX_COUNT] = {true, true, false, true, true, true};
        for (int box = 0; box < B::BOX_COUNT; ++box) {
            EXPECT_EQ(masks.checkBox(static_cast<B::Box>(box))->GetValue(), expected[box]) << box;
        }
        expectTidy(masks);
        EXPECT_FALSE(screenshot(masks, "test-selection").empty());
        masks.checkBox(B::ATA_TRANSMIT)->SetValue(false);
        EXPECT_TRUE(click(&masks, wxID_OK));
        EXPECT_FALSE(masks.IsModal());
    });
    ASSERT_TRUE(click(m_dialog.get(), D::ID_ADVANCED));
    const std::map<std::string, int> written{{"ATA", 1}, {"ALDL", 2}, {"J1939", 3}};
    EXPECT_EQ(CoreSetup::masks(), written);
}

TEST_F(AdvancedTest, CancelWritesNothing) {
    const std::map<std::string, int> stored{{"ATA", 1}, {"ALDL", 2}, {"J1939", 0}};
    CoreSetup::masks(stored);
    m_modal.expect([](wxDialog& p_dialog) {
        auto& masks = dynamic_cast<TestMaskDialog&>(p_dialog);
        for (int box = 0; box < TestMaskDialog::BOX_COUNT; ++box) {
            masks.checkBox(static_cast<TestMaskDialog::Box>(box))->SetValue(true);
        }
        EXPECT_TRUE(click(&masks, wxID_CANCEL));
    });
    ASSERT_TRUE(click(m_dialog.get(), D::ID_ADVANCED));
    EXPECT_EQ(CoreSetup::masks(), stored);
}

TEST_F(MainWindowTest, HardwareVersionShowsTheCablesVersions) {
    m_modal.expect([](wxDialog& p_dialog) {
        auto& version = dynamic_cast<HardwareVersionDialog&>(p_dialog);
        EXPECT_EQ(version.GetTitle(), "Hardware Version");
        EXPECT_EQ(version.FindWindow(1021)->GetLabel(), "1");
        EXPECT_EQ(version.FindWindow(1022)->GetLabel(), "2.0.0.5");
        expectTidy(version);
        EXPECT_FALSE(screenshot(version, "hardware-version").empty());
    });
    ASSERT_TRUE(click(m_dialog.get(), D::ID_HARDWARE_VERSION));
    EXPECT_EQ(m_modal.opened(), 1);
    EXPECT_TRUE(m_prompts.messages().empty());
}

TEST_F(MainWindowTest, HardwareVersionFromACableThatDoesNotAnswerShowsOnlyTheMessage) {
    CoreSetup::versionAnswered(false);
    ASSERT_TRUE(click(m_dialog.get(), D::ID_HARDWARE_VERSION));
    EXPECT_EQ(m_modal.opened(), 0);
    EXPECT_EQ(m_prompts.messages(),
              std::vector<std::string>{
                  "The hardware is not responding.\nPlease check the cable connections and try again."});
}

TEST_F(MainWindowTest, HardwareVersionOnAPortThatCannotOpenShowsOnlyTheMessage) {
    selectPort(2);
    ASSERT_TRUE(click(m_dialog.get(), D::ID_HARDWARE_VERSION));
    EXPECT_EQ(m_modal.opened(), 0);
    expectPort2Message(m_prompts.messages());
}

} // namespace
} // namespace selftest::test
