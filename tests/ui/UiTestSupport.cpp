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

bool waitFor(const std::function<bool()>& p_condition, int p_timeoutMs) {
    if (p_condition()) {
        return true;
    }
    wxGUIEventLoop loop;
    wxTimer deadline;
    deadline.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.ScheduleExit(); });
    deadline.StartOnce(p_timeoutMs);
    auto onIdle = [&](wxIdleEvent& p_event) {
        p_event.Skip();
        if (loop.IsRunning() && p_condition()) {
            loop.ScheduleExit();
        }
    };
    wxTheApp->Bind(wxEVT_IDLE, onIdle);
    loop.Run();
    wxTheApp->Unbind(wxEVT_IDLE, onIdle);
    deadline.Stop();
    return p_condition();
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

bool click(wxWindow* p_dialog, int p_id) {
    wxWindow* button = p_dialog->FindWindow(p_id);
    if (button == nullptr || !button->IsShown() || !button->IsEnabled()) {
        return false;
    }
    wxCommandEvent event(wxEVT_BUTTON, p_id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
    return true;
}

std::string screenshot(wxTopLevelWindow& p_window, const std::string& p_name) {
    // Wait for the window to be drawn once, then take its picture from the X server.
    bool painted = false;
    auto onPaint = [&painted](wxPaintEvent& p_event) {
        painted = true;
        wxWakeUpIdle(); // a draw is no wx event: ask for the idle event that looks at the condition
        p_event.Skip();
    };
    p_window.Bind(wxEVT_PAINT, onPaint);
    p_window.Refresh();
    waitFor([&] { return painted; }, 5000);
    p_window.Unbind(wxEVT_PAINT, onPaint);
    p_window.Update();
    // The drawing has to reach the X server before another client reads the window back.
    syncWithDisplay();
    const std::filesystem::path folder = VELKOR_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    const std::string path = (folder / (p_name + ".png")).string();
    const std::string command =
        "import -window '" + std::string(p_window.GetTitle().utf8_str()) + "' '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

int RecordingPrompts::messageBox(const wxString& p_text, long, wxWindow*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.emplace_back(p_text.utf8_str());
    return wxOK;
}

wxString RecordingPrompts::saveFilePath(wxWindow*, const wxString& p_defaultName, const wxString& p_wildcard,
                                        long p_style) {
    lastDefaultName = p_defaultName;
    lastWildcard = p_wildcard;
    lastSaveStyle = p_style;
    return wxString::FromUTF8(savePath);
}

bool RecordingPrompts::print(wxWindow* p_parent, wxPrintout& p_printout, wxPrintDialogData& p_data) {
    printMinPage = p_data.GetMinPage();
    printMaxPage = p_data.GetMaxPage();
    // wx's own PostScript printer, straight into a file: no print dialog, no print server.
    wxPrintDialogData data(p_data);
    data.GetPrintData().SetFilename(wxString::FromUTF8(printPath));
    data.GetPrintData().SetPrintMode(wxPRINT_MODE_FILE);
    wxPostScriptPrinter printer(&data);
    return printer.Print(p_parent, &p_printout, false);
}

std::vector<std::string> RecordingPrompts::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

int ModalActions::Enter(wxDialog* p_dialog) {
    ++m_opened;
    Action action;
    if (!m_actions.empty()) {
        action = std::move(m_actions.front());
        m_actions.pop_front();
    } else {
        ++m_unexpected;
    }
    p_dialog->CallAfter([p_dialog, action] {
        if (action) {
            action(*p_dialog);
        }
        if (p_dialog->IsModal()) {
            p_dialog->EndModal(wxID_CANCEL);
        }
    });
    return wxID_NONE;
}

} // namespace selftest::test
