// The entry point of VelkorRP.dll: it notes why the library is unloaded, before the C++ runtime runs
// the library's destructors (see platform/Unload.h). Linked into the DLL alone.
#include <atomic>

#include <windows.h>

namespace platform {
extern std::atomic<bool> g_unloadingUnderLoaderLock;
extern std::atomic<bool> g_processEnding;
} // namespace platform

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD p_reason, LPVOID p_reserved) {
    if (p_reason == DLL_PROCESS_DETACH) {
        // A null p_reserved: FreeLibrary, under the loader lock; otherwise the process is ending.
        if (p_reserved == nullptr) {
            platform::g_unloadingUnderLoaderLock = true;
        } else {
            platform::g_processEnding = true;
        }
    }
    return TRUE;
}
