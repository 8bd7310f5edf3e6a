#pragma once

#include "selftest/core/AdapterLibrary.h"

#include <wx/app.h>

#include <string>

namespace selftest {

// The application: binds the adapter library, then shows the main window modally; the program ends
// when that window closes, without a message loop of its own.
class VelkorSelfTestApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;

    // Binds an AdapterLibrary to the adapter library p_libraryName and runs the main window with it; answers
    // the program's exit status (0, or 1 when the library cannot be bound).
    static int InitInstance(const std::string& p_libraryName = AdapterLibrary::DEFAULT_LIBRARY_NAME);
};

} // namespace selftest
