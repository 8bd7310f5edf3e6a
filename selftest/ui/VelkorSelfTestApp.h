#pragma once

#include <wx/app.h>

namespace selftest {

// The application: binds the adapter library, then shows the main window modally; the program ends
// when that window closes, without a message loop of its own.
class VelkorSelfTestApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;

    // Binds the Bus and runs the main window; answers the program's exit status (0, or 1 when the
    // adapter library cannot be bound).
    static int InitInstance();
};

} // namespace selftest
