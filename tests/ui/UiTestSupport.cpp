#include "UiTestSupport.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/cmndata.h>
#include <wx/dcps.h>
#include <wx/evtloop.h>
#include <wx/generic/printps.h>
#include <wx/print.h>
#include <wx/timer.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace selftest::test {

bool waitFor(const std::function<bool()>& aCondition, int aTimeoutMs) {
    if (aCondition()) {
        return true;
    }
    wxGUIEventLoop loop;
    wxTimer deadline;
    deadline.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.ScheduleExit(); });
    deadline.StartOnce(aTimeoutMs);
    auto onIdle = [&](wxIdleEvent& aEvent) {
        aEvent.Skip();
        if (loop.IsRunning() && aCondition()) {
            loop.ScheduleExit();
        }
    };
    wxTheApp->Bind(wxEVT_IDLE, onIdle);
    loop.Run();
    wxTheApp->Unbind(wxEVT_IDLE, onIdle);
    deadline.Stop();
    return aCondition();
}

namespace {

// Waits until the X server has carried out everything this process asked of it. GDK is loaded
// with wx; its two functions are looked up rather than compiled against.
void syncWithDisplay() {
    using GetDefault = void* (*)();
    using Sync = void (*)(void*);
    auto getDefault = reinterpret_cast<GetDefault>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    if (getDefault != nullptr && sync != nullptr && getDefault() != nullptr) {
        sync(getDefault());
    }
}

} // namespace

bool click(wxWindow* aDialog, int aId) {
    wxWindow* button = aDialog->FindWindow(aId);
    if (button == nullptr || !button->IsShown() || !button->IsEnabled()) {
        return false;
    }
    wxCommandEvent event(wxEVT_BUTTON, aId);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
    return true;
}

std::string screenshot(wxTopLevelWindow& aWindow, const std::string& aName) {
    // Wait for the window to be drawn once, then take its picture from the X server.
    bool painted = false;
    auto onPaint = [&painted](wxPaintEvent& aEvent) {
        painted = true;
        wxWakeUpIdle(); // a draw is no wx event: ask for the idle event that looks at the condition
        aEvent.Skip();
    };
    aWindow.Bind(wxEVT_PAINT, onPaint);
    aWindow.Refresh();
    waitFor([&] { return painted; }, 5000);
    aWindow.Unbind(wxEVT_PAINT, onPaint);
    aWindow.Update();
    // The drawing has to reach the X server before another client reads the window back.
    syncWithDisplay();
    const std::filesystem::path folder = VELKOR_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    const std::string path = (folder / (aName + ".png")).string();
    const std::string command =
        "import -window '" + std::string(aWindow.GetTitle().utf8_str()) + "' '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

int RecordingPrompts::messageBox(const wxString& aText, long, wxWindow*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.emplace_back(aText.utf8_str());
    return wxOK;
}

wxString RecordingPrompts::saveFilePath(wxWindow*, const wxString& aWildcard, long aStyle) {
    lastWildcard = aWildcard;
    lastSaveStyle = aStyle;
    return wxString::FromUTF8(savePath);
}

bool RecordingPrompts::print(wxWindow* aParent, wxPrintout& aPrintout, wxPrintDialogData& aData) {
    printMinPage = aData.GetMinPage();
    printMaxPage = aData.GetMaxPage();
    // wx's own PostScript printer, straight into a file: no print dialog, no print server.
    wxPrintDialogData data(aData);
    data.GetPrintData().SetFilename(wxString::FromUTF8(printPath));
    data.GetPrintData().SetPrintMode(wxPRINT_MODE_FILE);
    wxPostScriptPrinter printer(&data);
    return printer.Print(aParent, &aPrintout, false);
}

std::vector<std::string> RecordingPrompts::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

int ModalActions::Enter(wxDialog* aDialog) {
    ++m_opened;
    Action action;
    if (!m_actions.empty()) {
        action = std::move(m_actions.front());
        m_actions.pop_front();
    } else {
        ++m_unexpected;
    }
    aDialog->CallAfter([aDialog, action] {
        if (action) {
            action(*aDialog);
        }
        if (aDialog->IsModal()) {
            aDialog->EndModal(wxID_CANCEL);
        }
    });
    return wxID_NONE;
}

} // namespace selftest::test
