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
    m_handle = LoadLibraryA(p_name.c_str());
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
