// The settings store on Linux: a folder tree that stands in for the registry.
//
//   root folder   $VELKOR_SETTINGS_DIR, else /etc/velkor/settings
//   key           a folder; the key path "A\B\C" is the folder A/B/C below the root. Each part is
//                 matched without regard to case. Keys are made at installation, never here.
//   value         a file in the key's folder, named after the value (matched without regard to
//                 case; names starting with '.' are not values). The file holds one line:
//                     dword:<number>    a 32-bit number, decimal, -2147483648 to 4294967295
//                     text:<characters> a text (everything after the colon, one final line feed
//                                       dropped), given with its terminating NUL like a registry
//                                       string, so "abc" takes 4 bytes
//                 A file of any other form cannot be read.
//   writing       a value is written to a temporary file in the same folder, flushed to disk and
//                 renamed over the old file, and the folder is flushed after the rename: a reader sees
//                 the old or the new value, never a part, and a crash keeps one of the two.

#include "platform/SettingsStore.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* DEFAULT_ROOT = "/etc/velkor/settings";
constexpr const char* ROOT_VARIABLE = "VELKOR_SETTINGS_DIR";
constexpr std::uintmax_t MAX_VALUE_FILE = 4096;
std::atomic<unsigned> s_tempCounter{0};

bool isValidPart(const std::string& p_part) {
    return !p_part.empty() && p_part != "." && p_part != ".." && p_part.find('/') == std::string::npos &&
           p_part.find('\0') == std::string::npos;
}

bool writeAll(int p_file, const std::string& p_text) {
    const char* next = p_text.data();
    std::size_t left = p_text.size();
    while (left > 0) {
        const ssize_t written = ::write(p_file, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> parseValue(const std::string& p_text) {
    static const std::string DWORD_TAG = "dword:";
    static const std::string TEXT_TAG = "text:";
    if (p_text.compare(0, DWORD_TAG.size(), DWORD_TAG) == 0) {
        std::string number = p_text.substr(DWORD_TAG.size());
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r' || number.back() == ' ')) {
            number.pop_back();
        }
        if (number.empty()) {
            return std::nullopt;
        }
        std::size_t used = 0;
        long long value = 0;
        try {
            value = std::stoll(number, &used, 10);
        } catch (...) {
            return std::nullopt;
        }
        if (used != number.size() || value < -2147483648LL || value > 4294967295LL) {
            return std::nullopt;
        }
        const auto bits = static_cast<std::uint32_t>(value);
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(bits & 0xFFU), static_cast<std::uint8_t>((bits >> 8) & 0xFFU),
            static_cast<std::uint8_t>((bits >> 16) & 0xFFU), static_cast<std::uint8_t>((bits >> 24) & 0xFFU)};
    }
    if (p_text.compare(0, TEXT_TAG.size(), TEXT_TAG) == 0) {
        std::string text = p_text.substr(TEXT_TAG.size());
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        return bytes;
    }
    return std::nullopt;
}

// Makes a rename in p_folder durable.
void syncFolder(const fs::path& p_folder) {
    const int folder = ::open(p_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// A key: its folder.
class FolderKey : public SettingsKey {
public:
    explicit FolderKey(fs::path p_folder) : m_folder(std::move(p_folder)) {}

    std::unique_ptr<SettingsKey> openKey(const std::string& p_path) const override;
    std::optional<std::vector<std::uint8_t>> queryValue(const std::string& p_name) const override;
    bool setDword(const std::string& p_name, std::int32_t p_value) const override;

private:
    // The entry of p_folder whose name equals p_name without regard to case.
    static std::optional<fs::path> findEntry(const fs::path& p_folder, const std::string& p_name,
                                             bool p_directory);

    fs::path m_folder;
};

std::optional<fs::path> FolderKey::findEntry(const fs::path& p_folder, const std::string& p_name,
                                             bool p_directory) {
    if (!isValidPart(p_name) || p_name.front() == '.') {
        return std::nullopt;
    }
    std::error_code error;
    // The exact spelling first; a scan of the folder only when it is missing.
    const fs::path exact = p_folder / p_name;
    if (p_directory ? fs::is_directory(exact, error) : fs::is_regular_file(exact, error)) {
        return exact;
    }
    fs::directory_iterator entries(p_folder, error);
    if (error) {
        return std::nullopt;
    }
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' || ::strcasecmp(name.c_str(), p_name.c_str()) != 0) {
            continue;
        }
        std::error_code typeError;
        if (p_directory ? entry.is_directory(typeError) : entry.is_regular_file(typeError)) {
            return entry.path();
        }
    }
    return std::nullopt;
}

std::unique_ptr<SettingsKey> FolderKey::openKey(const std::string& p_path) const {
    fs::path folder = m_folder;
    std::istringstream parts(p_path);
    std::string part;
    while (std::getline(parts, part, '\\')) {
        if (part.empty()) {
            continue;
        }
        const auto next = findEntry(folder, part, true);
        if (!next) {
            return nullptr;
        }
        folder = *next;
    }
    return std::make_unique<FolderKey>(std::move(folder));
}

std::optional<std::vector<std::uint8_t>> FolderKey::queryValue(const std::string& p_name) const {
    const auto file = findEntry(m_folder, p_name, false);
    if (!file) {
        return std::nullopt;
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(*file, error);
    if (error || size > MAX_VALUE_FILE) {
        return std::nullopt;
    }
    std::ifstream stream(*file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) {
        return std::nullopt;
    }
    return parseValue(text.str());
}

bool FolderKey::setDword(const std::string& p_name, std::int32_t p_value) const {
    if (!isValidPart(p_name) || p_name.front() == '.') {
        return false;
    }
    // Replace a value of another spelling in place, as the registry would.
    const fs::path target = findEntry(m_folder, p_name, false).value_or(m_folder / p_name);
    const fs::path temporary =
        m_folder / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(s_tempCounter++));
    const std::string content = "dword:" + std::to_string(p_value) + "\n";

    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) {
        return false;
    }
    const bool written = writeAll(file, content) && ::fsync(file) == 0;
    const bool closed = ::close(file) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolder(m_folder);
    return true;
}

} // namespace

std::unique_ptr<SettingsKey> openSettingsRoot() {
    const char* configured = std::getenv(ROOT_VARIABLE);
    fs::path root(configured != nullptr && *configured != '\0' ? configured : DEFAULT_ROOT);
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return nullptr;
    }
    return std::make_unique<FolderKey>(std::move(root));
}

} // namespace platform
