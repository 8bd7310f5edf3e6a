#include "adapter/config/IniValues.h"

namespace velkorrp {

bool getIniValue(const platform::IniFile& p_file, std::string& p_value, const std::string& p_section,
                 const char* p_key) {
    p_value = p_file.value(p_section, p_key);
    return !p_value.empty();
}

std::optional<std::int32_t> optionalInteger(const platform::IniFile& p_file, const std::string& p_section,
                                            const char* p_key) {
    std::string value;
    if (!getIniValue(p_file, value, p_section, p_key)) {
        return std::nullopt;
    }
    return readInteger(value);
}

std::string missingKeyText(const std::string& p_section, const char* p_key) {
    return "[" + p_section + "] has no " + p_key;
}

std::string nextToken(std::string& p_list) {
    const std::size_t comma = p_list.find(',');
    if (comma == std::string::npos) {
        std::string token;
        token.swap(p_list);
        return token;
    }
    std::string token = p_list.substr(0, comma);
    p_list.erase(0, comma + 1);
    return token;
}

std::int32_t readInteger(const std::string& p_text) {
    std::size_t i = 0;
    while (i < p_text.size() && (p_text[i] == ' ' || (p_text[i] >= '\t' && p_text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < p_text.size() && (p_text[i] == '+' || p_text[i] == '-')) {
        negative = p_text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic: wrapping is defined, so no input can overflow.
    std::uint32_t value = 0;
    for (; i < p_text.size() && p_text[i] >= '0' && p_text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<std::uint32_t>(p_text[i] - '0');
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace velkorrp
