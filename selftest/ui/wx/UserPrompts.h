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
    virtual int messageBox(const wxString& aText, long aStyle, wxWindow* aParent) = 0;
    // Asks for a file to save to; answers an empty string when the user cancels.
    virtual wxString saveFilePath(wxWindow* aParent, const wxString& aWildcard, long aStyle) = 0;
    // Prints aPrintout after the platform's print dialog; false when cancelled or failed.
    virtual bool print(wxWindow* aParent, wxPrintout& aPrintout, wxPrintDialogData& aData) = 0;

    // The instance in use: the native one unless a test installed its own.
    static UserPrompts& current();
    // Installs aPrompts (not owned); nullptr restores the native prompts.
    static void install(UserPrompts* aPrompts);
};

// The caption of the program's message boxes.
inline constexpr const char* MESSAGE_CAPTION = texts::PROGRAM_NAME;

} // namespace selftest
