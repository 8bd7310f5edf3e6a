#include "platform/PortName.h"

namespace platform {

std::optional<unsigned> comPortNumber(std::string_view p_name) {
    constexpr std::string_view PREFIX = "com";
    constexpr std::size_t MAX_DIGITS = 4;
    if (p_name.size() <= PREFIX.size() || p_name.size() > PREFIX.size() + MAX_DIGITS) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < PREFIX.size(); ++i) {
        // Setting bit 5 lowers an ASCII capital and leaves the small letter as it is.
        if ((p_name[i] | 0x20) != PREFIX[i]) {
            return std::nullopt;
        }
    }
    if (p_name[PREFIX.size()] == '0') {
        return std::nullopt;
    }
    unsigned number = 0;
    for (const char digit : p_name.substr(PREFIX.size())) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned>(digit - '0');
    }
    return number;
}

} // namespace platform
