#include "selftest/ui/VelkorSelfTestApp.h"

wxIMPLEMENT_APP(selftest::VelkorSelfTestApp);
