#pragma once

#include <cstdint>
#include <string>

namespace velkorrp {

// How a failure travels inside the adapter. One rule:
//
//   - A failure is an RP1210 result code (VelkorRP.h). A function whose caller decides what happens
//     next returns it: 0 for success, the code otherwise (RP1210_ReadMessage's count or negated code
//     is formed only at the top). A look-up that may find nothing returns an empty result (a null
//     pointer, std::nullopt), never a code and never an exception.
//   - Only what has no result to carry a code throws: constructors, and the factories that stand for
//     one (Client::create). They throw an AdapterError: the code, and what failed where (for a
//     debugger; never shown to a host).
//   - The client table is the one place that catches: an AdapterError gives its code,
//     std::bad_alloc ERR_NOT_ENOUGH_MEMORY, anything else ERR_PROCESSING_ERROR. No
//     exception leaves an export.
//   - A failure that a host can be told more about (RP1210_GetLastErrorMsg) carries it here: the
//     sentence and a number that says why (the system's error of a port, the link mode the cable did
//     not acknowledge); -1 and empty where there is nothing more than the code's own text.
struct AdapterError {
    std::int16_t code;
    const char* what; // what failed, in words
    std::int32_t detail = -1;
    std::string reason{};
};

} // namespace velkorrp
