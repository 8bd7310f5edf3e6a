#pragma once

#include "platform/SettingsStore.h"

#include <cstdint>
#include <memory>

namespace selftest {

// The program's key below the machine-wide root; sections are built from it.
inline constexpr const char* REGISTRY_PATH = "SOFTWARE\\Tessaly Labs\\VelkorRP\\VelkorSelfTest";

// Reads and writes the program's 32-bit settings: open the machine-wide root, move to one section,
// read or write named values there. Built on the stack for each use. The store itself is the
// platform's (platform/SettingsStore.h): the registry on Windows, a folder tree on Linux.
class RegistryRoot {
public:
    // Opens the machine-wide root of the settings store; raises InvalidParameter when it is missing.
    RegistryRoot();
    RegistryRoot(const RegistryRoot&) = delete;
    RegistryRoot& operator=(const RegistryRoot&) = delete;
    virtual ~RegistryRoot();

    // Makes the existing key p_section (relative to the root, never to the current section) the
    // current section; a failed move keeps the previous section.
    void moveTo(const char* p_section);
    int intValue(const char* p_name) const;
    void setIntValue(const char* p_name, int p_value);

private:
    std::unique_ptr<platform::SettingsKey> m_section;
    std::unique_ptr<platform::SettingsKey> m_root;
};

} // namespace selftest
