// The settings store on Windows: the registry below HKEY_LOCAL_MACHINE.
//
//   root      HKEY_LOCAL_MACHINE itself, opened with all access rights; a user without them (no
//             administrator) gets no root, and the program then runs with its defaults
//   key       opened below the key it is taken from with the rights to read, to set values and to
//             make sub-keys (never used: keys are made by the installation), never created
//   values    read as their raw bytes (at most 4 are asked for; a longer value is refused), written
//             as REG_DWORD
//
// Every key is opened in the 64-bit view of the registry, so that the 32-bit and the 64-bit build of
// the program read and write the same keys, those the 64-bit installer made. On 32-bit Windows the
// flag means nothing and there is one view.

#include "platform/SettingsStore.h"

#include <windows.h>

namespace platform {

namespace {

constexpr REGSAM ROOT_ACCESS = KEY_ALL_ACCESS | KEY_WOW64_64KEY;
constexpr REGSAM KEY_ACCESS = KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE | KEY_WOW64_64KEY;
// A 32-bit number is all the program reads: a value that does not fit its buffer is refused.
constexpr DWORD VALUE_BUFFER = 4;

class RegistryKey final : public SettingsKey {
public:
    explicit RegistryKey(HKEY p_key) : m_key(p_key) {}
    ~RegistryKey() override { RegCloseKey(m_key); }

    std::unique_ptr<SettingsKey> openKey(const std::string& p_path) const override {
        // Empty parts are skipped: "A\\\\B\\" is "A\\B".
        std::string path;
        std::size_t start = 0;
        while (start <= p_path.size()) {
            std::size_t end = p_path.find('\\', start);
            if (end == std::string::npos) {
                end = p_path.size();
            }
            if (end > start) {
                if (!path.empty()) {
                    path.push_back('\\');
                }
                path.append(p_path, start, end - start);
            }
            start = end + 1;
        }
        if (path.empty()) {
            return nullptr; // the key itself is no key below it
        }
        HKEY key = nullptr;
        if (RegOpenKeyExA(m_key, path.c_str(), 0, KEY_ACCESS, &key) != ERROR_SUCCESS) {
            return nullptr;
        }
        return std::make_unique<RegistryKey>(key);
    }

    std::optional<std::vector<std::uint8_t>> queryValue(const std::string& p_name) const override {
        std::vector<std::uint8_t> bytes(VALUE_BUFFER);
        DWORD size = VALUE_BUFFER;
        if (RegQueryValueExA(m_key, p_name.c_str(), nullptr, nullptr, bytes.data(), &size) != ERROR_SUCCESS) {
            return std::nullopt; // missing, or longer than 4 bytes (ERROR_MORE_DATA)
        }
        bytes.resize(size);
        return bytes;
    }

    bool setDword(const std::string& p_name, std::int32_t p_value) const override {
        const DWORD value = static_cast<DWORD>(p_value);
        return RegSetValueExA(m_key, p_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value) == ERROR_SUCCESS;
    }

private:
    HKEY m_key;
};

} // namespace

std::unique_ptr<SettingsKey> openSettingsRoot() {
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, ROOT_ACCESS, &root) != ERROR_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<RegistryKey>(root);
}

} // namespace platform
