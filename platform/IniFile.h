#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace platform {

// A read-only INI file held in memory, with the reading rules the adapter's configuration relies on:
// - section and key names match without regard to letter case (ASCII);
// - blanks (spaces, tabs) around a name or a value are dropped;
// - a value is cut to its first MAX_VALUE_LENGTH characters;
// - a file, section or key that does not exist reads as the empty text;
// - a line whose first non-blank character is ';' or '#' is a comment; a line that is neither a
//   "[section]" header nor a "key=value" pair is ignored, as is any pair before the first header.
// When a section or a key appears twice, the first value of the key is the one read.
class IniFile {
public:
    // The longest value handed out; the platform's profile reader fills an 80-byte buffer with its NUL.
    static constexpr std::size_t MAX_VALUE_LENGTH = 79;
    // A larger file is taken as unreadable: a configuration file is a few hundred bytes.
    static constexpr std::uintmax_t MAX_FILE_SIZE = 4u * 1024u * 1024u;

    // An empty file: every value reads as empty.
    IniFile() = default;

    // Loads the file at p_path. A file that is missing, not a regular file, unreadable or larger than
    // MAX_FILE_SIZE loads as an empty file (isLoaded() tells the difference); nothing is thrown for it.
    static IniFile load(const std::string& p_path);

    // Parses INI text already in memory.
    static IniFile fromText(std::string_view p_text);

    // Where the library's configuration file p_fileName lies: in the directory named by the
    // environment variable VELKORRP_CONFIG_DIR when it is set and not empty, otherwise in /etc on
    // Linux and in the Windows directory on Windows.
    static std::string configurationPath(const std::string& p_fileName);

    // The value of p_key in p_section, or the empty text.
    std::string value(std::string_view p_section, std::string_view p_key) const;

    // True when the text came from a file that could be read (or from fromText).
    bool isLoaded() const { return m_loaded; }

private:
    void parse(std::string_view p_text);

    // Lower-cased section name -> lower-cased key -> value (trimmed and cut).
    std::map<std::string, std::map<std::string, std::string>> m_sections;
    bool m_loaded = false;
};

} // namespace platform
