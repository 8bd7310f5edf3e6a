#pragma once

#include <cstdint>

namespace velkorrp {

// The texts of the RP1210 error codes (128 to 162) and of the library's own codes (193 to 195).
class ErrorTable {
public:
    // The text of p_code, or null for a code without one (163 to 192 and everything outside 128 to 195).
    static const char* text(std::int32_t p_code);
};

} // namespace velkorrp
