#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One key of the machine-wide settings store: the registry on Windows (below HKEY_LOCAL_MACHINE), a
// folder tree that stands in for it elsewhere. A key holds named values and sub-keys; names of keys
// and values match without regard to letter case. Keys are made at installation, never here: this
// interface opens and reads keys and writes values into keys that exist.
//
// Each system implements it in its own folder (posix/SettingsStore.cpp, windows/SettingsStore.cpp),
// with openSettingsRoot() as the only way in. A key stays usable after the key it was opened from is
// gone.
class SettingsKey {
public:
    SettingsKey() = default;
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;
    virtual ~SettingsKey() = default;

    // The existing key p_path below this one: key names separated by '\' ("SOFTWARE\Tessaly Labs"),
    // empty parts skipped. Null when any part is missing; nothing is created.
    virtual std::unique_ptr<SettingsKey> openKey(const std::string& p_path) const = 0;

    // The raw bytes of the value p_name, as the registry gives them: a 32-bit number as 4 bytes, least
    // significant first; a text with its terminating NUL. Nothing when the value is missing or cannot
    // be read.
    virtual std::optional<std::vector<std::uint8_t>> queryValue(const std::string& p_name) const = 0;

    // Writes p_value as the 32-bit number (a registry DWORD) p_name, replacing a value of that name or
    // creating it. A reader sees the old or the new value, never a part. false when it cannot be
    // written.
    virtual bool setDword(const std::string& p_name, std::int32_t p_value) const = 0;
};

// The root of the machine-wide store (on Windows HKEY_LOCAL_MACHINE), the key every path is taken
// from; null when it cannot be opened.
std::unique_ptr<SettingsKey> openSettingsRoot();

} // namespace platform
