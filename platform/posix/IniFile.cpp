#include "platform/IniFile.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool isBlank(char p_c) {
    return p_c == ' ' || p_c == '\t' || p_c == '\r' || p_c == '\v' || p_c == '\f';
}

std::string_view trimmed(std::string_view p_text) {
    while (!p_text.empty() && isBlank(p_text.front())) {
        p_text.remove_prefix(1);
    }
    while (!p_text.empty() && isBlank(p_text.back())) {
        p_text.remove_suffix(1);
    }
    return p_text;
}

// Letter case is folded for ASCII only, whatever the process locale says.
std::string lowered(std::string_view p_text) {
    std::string result(p_text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

} // namespace

IniFile IniFile::load(const std::string& p_path) {
    IniFile file;
    // Only a regular file is read: a directory, a pipe or a device such as /dev/zero is not a file
    // of settings, and reading one could block or never end. What the path names is looked at on
    // the open descriptor, not on the path before opening it: the path may change in between, and
    // opening a pipe to read waits for a writer, so the open itself must not wait (O_NONBLOCK, which
    // changes nothing for a regular file).
    const int handle = ::open(p_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) {
        return file;
    }
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::uintmax_t>(info.st_size) > MAX_FILE_SIZE) {
        ::close(handle);
        return file;
    }
    // Read to the end, stopping once past the cap: a file that grew beyond it after the look at its
    // size is refused all the same.
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    std::array<char, 16384> chunk{};
    bool failed = false;
    while (text.size() <= MAX_FILE_SIZE) {
        const ssize_t got = ::read(handle, chunk.data(), chunk.size());
        if (got > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(handle);
    if (failed || text.size() > MAX_FILE_SIZE) {
        return file;
    }
    file.parse(text);
    file.m_loaded = true;
    return file;
}

IniFile IniFile::fromText(std::string_view p_text) {
    IniFile file;
    file.parse(p_text);
    file.m_loaded = true;
    return file;
}

std::string IniFile::configurationPath(const std::string& p_fileName) {
    const char* directory = std::getenv("VELKORRP_CONFIG_DIR");
    std::string path = (directory != nullptr && *directory != '\0') ? directory : "/etc";
    if (path.back() != '/') {
        path += '/';
    }
    return path + p_fileName;
}

std::string IniFile::value(std::string_view p_section, std::string_view p_key) const {
    const auto section = m_sections.find(lowered(trimmed(p_section)));
    if (section == m_sections.end()) {
        return {};
    }
    const auto entry = section->second.find(lowered(trimmed(p_key)));
    return entry == section->second.end() ? std::string() : entry->second;
}

void IniFile::parse(std::string_view p_text) {
    std::map<std::string, std::string>* section = nullptr;
    while (!p_text.empty()) {
        const std::size_t end = p_text.find('\n');
        const std::string_view line = trimmed(p_text.substr(0, end));
        p_text.remove_prefix(end == std::string_view::npos ? p_text.size() : end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                section = nullptr; // a broken header: its lines belong to no section
                continue;
            }
            section = &m_sections[lowered(trimmed(line.substr(1, close - 1)))];
            continue;
        }
        const std::size_t equals = line.find('=');
        if (section == nullptr || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view value = trimmed(line.substr(equals + 1));
        // emplace keeps the first value of a key that appears twice.
        section->emplace(lowered(trimmed(line.substr(0, equals))),
                         std::string(value.substr(0, MAX_VALUE_LENGTH)));
    }
}

} // namespace platform
