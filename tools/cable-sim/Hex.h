#pragma once

namespace cablesim {

// The value of one hexadecimal digit (either case), or -1 for any other character.
inline int hexDigit(char p_char) {
    if (p_char >= '0' && p_char <= '9') {
        return p_char - '0';
    }
    if (p_char >= 'a' && p_char <= 'f') {
        return p_char - 'a' + 10;
    }
    if (p_char >= 'A' && p_char <= 'F') {
        return p_char - 'A' + 10;
    }
    return -1;
}

} // namespace cablesim
