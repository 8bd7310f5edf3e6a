#pragma once

#include <string>

namespace platform {

// A shared library loaded at run time. The library stays loaded until close() or destruction.
class SharedLibrary {
public:
    SharedLibrary() = default;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // Loads p_name; a bare name (no slash, nor on Windows a backslash) is searched, never in the
    // current folder: on Linux by the system's ordinary library search, so the program's RUNPATH and
    // LD_LIBRARY_PATH apply; on Windows in the program's folder, then the system folder (System32, for
    // a 32-bit program on 64-bit Windows SysWOW64). A path is loaded as given. All symbols are
    // resolved at once and kept local.
    // Closes a library already open first. false when it cannot be loaded.
    bool open(const std::string& p_name);
    // Address of the exported symbol p_name, or null when the library is not open or lacks it.
    void* symbol(const char* p_name) const;
    void close();
    bool isOpen() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

} // namespace platform
