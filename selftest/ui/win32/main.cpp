#include "selftest/ui/win32/VelkorSelfTestApp.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return selftest::win32::InitInstance();
}
