#include "platform/SharedLibrary.h"

#include <windows.h>

namespace platform {

SharedLibrary::~SharedLibrary() {
    close();
}

bool SharedLibrary::open(const std::string& p_name) {
    close();
    // Error boxes of the system (a missing dependency) would stop an unattended program: the
    // failure is reported through the result instead.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    // A bare name is looked for in the program's folder and the system folder only: the standard
    // search would also try the current folder and PATH, where anyone may have put a file of that name.
    const bool bareName = p_name.find_first_of("/\\") == std::string::npos;
    m_handle = bareName ? LoadLibraryExA(p_name.c_str(), nullptr,
                                         LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)
                        : LoadLibraryA(p_name.c_str());
    SetThreadErrorMode(previous, nullptr);
    return m_handle != nullptr;
}

void* SharedLibrary::symbol(const char* p_name) const {
    if (m_handle == nullptr || p_name == nullptr) {
        return nullptr;
    }
    // GetProcAddress hands out a FARPROC; the caller casts it to the function type it expects.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), p_name));
}

void SharedLibrary::close() {
    if (m_handle != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_handle));
        m_handle = nullptr;
    }
}

} // namespace platform
