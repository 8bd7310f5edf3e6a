#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selftest {

// The machine-wide settings store that stands in for the registry: a folder tree.
//
//   root folder   $VELKOR_SETTINGS_DIR, else DEFAULT_ROOT (/etc/velkor/settings)
//   key           a folder; a key path "A\B\C" is the folder A/B/C below the root. Each part is
//                 matched without regard to case. Keys are made at installation, never here.
//   value         a file in the key's folder, named after the value (matched without regard to
//                 case; names starting with '.' are not values). The file holds one line:
//                     dword:<number>    a 32-bit number, decimal, -2147483648 to 4294967295
//                     text:<characters> a text (everything after the colon, one final line feed
//                                       dropped), stored with its terminating NUL like a registry
//                                       string, so "abc" takes 4 bytes
//                 A file of any other form cannot be read.
//   writing       a value is written to a temporary file in the same folder, flushed to disk and
//                 renamed over the old file, so a reader sees the old or the new value, never a part.
class SettingsStore {
public:
    static constexpr const char* DEFAULT_ROOT = "/etc/velkor/settings";
    static constexpr const char* ROOT_VARIABLE = "VELKOR_SETTINGS_DIR";

    // The root key; null when the root folder does not exist.
    static std::unique_ptr<SettingsStore> openRoot();
    static std::filesystem::path rootFolder();

    // The existing key aPath ('\' separated) below this one; null when any part is missing.
    std::unique_ptr<SettingsStore> openKey(const std::string& aPath) const;
    // The raw bytes of a value (a number as 4 bytes, least significant first); nothing when the
    // value is missing or its file cannot be read or parsed.
    std::optional<std::vector<std::uint8_t>> queryValue(const std::string& aName) const;
    // Writes a 32-bit number, creating the value if needed; false when it cannot be written.
    bool setDword(const std::string& aName, std::int32_t aValue) const;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    explicit SettingsStore(std::filesystem::path aFolder);
    // The entry of m_folder whose name equals aName without regard to case.
    std::optional<std::filesystem::path> findEntry(const std::filesystem::path& aFolder,
                                                   const std::string& aName, bool aDirectory) const;

    std::filesystem::path m_folder;
};

} // namespace selftest
