#pragma once

// An RP1210 library loaded at run time, as RP1210 hosts load one: ours by default, any other vendor's
// by path. The one binding of the RP1210 exports for the tools, the tests and the benchmarks. The
// functions are bound with the types of VelkorRP.h, so a change of a signature there fails here at
// compile time. RP1210C's three later functions are optional unless asked for: a library that lacks
// them still loads, and their pointers stay null.

#include "VelkorRP.h"
#include "platform/SharedLibrary.h"

#include <stdexcept>
#include <string>

namespace rphost {

// The library's file name, found through the ordinary library search when no path is given.
#if defined(_WIN32)
inline constexpr const char* DEFAULT_LIBRARY = "VelkorRP.dll";
#else
inline constexpr const char* DEFAULT_LIBRARY = "libVelkorRP.so";
#endif

// The library could not be loaded or lacks an export; what() is the text for the user.
class LoadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether RP1210C's three later functions (RP1210_ReadDetailedVersion, RP1210_GetLastErrorMsg,
// RP1210_Ioctl) must be there: a host of any vendor's library takes them when they are, a test of ours
// requires them.
enum class LaterFunctions { Optional, Required };

class Library {
public:
    // Loads p_name: a path (it contains a '/') or a bare file name. Throws LoadFailure. The library
    // stays loaded until the object goes.
    explicit Library(const std::string& p_name, LaterFunctions p_later = LaterFunctions::Optional);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& name() const { return m_name; }

    // "194 Could not open the desired COM port." from RP1210_GetErrorMsg; "code 200" for a code
    // the library has no text for. A negated code (from a read) is taken as the code itself.
    std::string errorText(int p_code) const;

    decltype(&RP1210_ClientConnect) clientConnect = nullptr;
    decltype(&RP1210_ClientDisconnect) clientDisconnect = nullptr;
    decltype(&RP1210_SendMessage) sendMessage = nullptr;
    decltype(&RP1210_ReadMessage) readMessage = nullptr;
    decltype(&RP1210_SendCommand) sendCommand = nullptr;
    decltype(&RP1210_GetErrorMsg) getErrorMsg = nullptr;
    decltype(&RP1210_ReadVersion) readVersion = nullptr;
    decltype(&RP1210_GetHardwareStatus) getHardwareStatus = nullptr;

    // Null when the library lacks them (RP1210A's libraries) and they are optional.
    decltype(&RP1210_ReadDetailedVersion) readDetailedVersion = nullptr;
    decltype(&RP1210_GetLastErrorMsg) getLastErrorMsg = nullptr;
    decltype(&RP1210_Ioctl) ioctl = nullptr;

    // RP1210_GetLastErrorMsg's sentence for p_code and p_client with its sub-error ("sub-error 2"
    // after it when one is given); empty when the library lacks the function or has no text.
    std::string lastErrorText(int p_code, short p_client) const;

private:
    template <class F> void bind(F& p_function, const char* p_symbol);
    template <class F> void bindLater(F& p_function, const char* p_symbol, LaterFunctions p_later);

    std::string m_name;
    platform::SharedLibrary m_library;
};

} // namespace rphost
