#pragma once

#include "selftest/core/Texts.h"

#include <wx/string.h>

class wxWindow;
class wxPrintout;
class wxPrintDialogData;

namespace selftest {

// The program's questions to the user: message boxes, the save file dialog and the print dialog.
// Every window asks through the installed instance, so that tests can watch and answer them.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // Shows a message box (UI thread only); answers the button pressed (wxOK, wxYES, ...).
    virtual int messageBox(const wxString& p_text, long p_style, wxWindow* p_parent) = 0;
    // Asks for a file to save to; answers an empty string when the user cancels.
    virtual wxString saveFilePath(wxWindow* p_parent, const wxString& p_defaultName, const wxString& p_wildcard,
                                  long p_style) = 0;
    // Prints p_printout after the platform's print dialog; false when cancelled or failed.
    virtual bool print(wxWindow* p_parent, wxPrintout& p_printout, wxPrintDialogData& p_data) = 0;

    // The instance in use: the native one unless a test installed its own.
    static UserPrompts& current();
    // Installs p_prompts (not owned); nullptr restores the native prompts.
    static void install(UserPrompts* p_prompts);
};

// The caption of the program's message boxes.
inline constexpr const char* MESSAGE_CAPTION = texts::PROGRAM_NAME;

} // namespace selftest
