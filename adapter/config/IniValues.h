#pragma once

#include "platform/IniFile.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velkorrp {

// The name of the library's configuration file.
inline constexpr const char* INI_FILE_NAME = "VelkorRP.ini";

// Reads one value of the configuration into p_value (the empty text when there is none) and tells
// whether it is present and not empty.
bool getIniValue(const platform::IniFile& p_file, std::string& p_value, const std::string& p_section,
                 const char* p_key);

// An integer value that may be missing: none when it is (or is empty), else readInteger of it.
std::optional<std::int32_t> optionalInteger(const platform::IniFile& p_file, const std::string& p_section,
                                            const char* p_key);
// Why a configuration could not be used, as RP1210_GetLastErrorMsg numbers it after 128: the file could
// not be read, or a section lacks a key that the library needs.
inline constexpr std::int32_t UNREADABLE_FILE = 1;
inline constexpr std::int32_t MISSING_KEY = 2;
// "[p_section] has no p_key": what a missing key is reported as.
std::string missingKeyText(const std::string& p_section, const char* p_key);

// Splits the first item off a comma-separated list: returns the text before the first comma and
// removes it, with the comma, from p_list; without a comma returns the whole text and empties p_list.
// Items are not trimmed.
std::string nextToken(std::string& p_list);

// Reads a decimal integer as the configuration writes them: leading blanks skipped, an optional sign,
// then digits up to the first other character. A text without digits reads as 0; nothing is ever
// refused. Digits beyond the range of 32 bits wrap (the value is kept modulo 2^32).
std::int32_t readInteger(const std::string& p_text);

} // namespace velkorrp
