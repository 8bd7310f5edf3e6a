#pragma once
// What the window tests share: a wx application for the test process, waits on the UI's own events,
// prompts that record and answer, a hook that acts on each modal dialog, and screenshots.

#include "selftest/ui/wx/UserPrompts.h"

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/toplevel.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace selftest::test {

// Runs the UI's event loop until p_condition holds or p_timeoutMs has passed; the condition is looked at
// whenever the loop has handled its pending events. Answers the condition's last value.
bool waitFor(const std::function<bool()>& p_condition, int p_timeoutMs = 10000);

// Presses a button as a click would: only when it is shown and enabled.
bool click(wxWindow* p_dialog, int p_id);

// Saves a picture of the top-level window with caption p_caption into the screenshot folder.
std::string screenshot(wxTopLevelWindow& p_window, const std::string& p_name);

class RecordingPrompts : public UserPrompts {
public:
    int messageBox(const wxString& p_text, long p_style, wxWindow* p_parent) override;
    wxString saveFilePath(wxWindow* p_parent, const wxString& p_defaultName, const wxString& p_wildcard,
                          long p_style) override;
    bool print(wxWindow* p_parent, wxPrintout& p_printout, wxPrintDialogData& p_data) override;

    std::vector<std::string> messages() const;

    std::string savePath;  // answered by saveFilePath; empty: the user cancels
    std::string printPath; // the PostScript file that print writes
    wxString lastWildcard;
    wxString lastDefaultName;
    long lastSaveStyle = 0;
    int printMinPage = 0;
    int printMaxPage = 0;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// Acts on every modal dialog that opens: the next queued action runs inside the dialog's own loop;
// the dialog is then closed if the action left it open. Dialogs with no action waiting are cancelled
// and counted as unexpected.
class ModalActions : public wxModalDialogHook {
public:
    using Action = std::function<void(wxDialog&)>;
    ModalActions() { Register(); }
    ~ModalActions() override { Unregister(); }

    void expect(Action p_action) { m_actions.push_back(std::move(p_action)); }
    int opened() const { return m_opened; }
    int unexpected() const { return m_unexpected; }
    bool allUsed() const { return m_actions.empty(); }

protected:
    int Enter(wxDialog* p_dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::deque<Action> m_actions;
    int m_opened = 0;
    int m_unexpected = 0;
};

} // namespace selftest::test
