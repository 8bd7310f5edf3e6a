#include "selftest/ui/wx/VelkorSelfTestApp.h"

wxIMPLEMENT_APP(selftest::VelkorSelfTestApp);
