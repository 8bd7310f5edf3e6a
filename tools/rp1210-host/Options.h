#pragma once

// The command-line options the tools share: which library, which device, which protocol.

#include "Library.h"

#include <cstdint>
#include <string>

namespace rphost {

// The receive queue the tools ask for: about 58,000 J1939 messages, over a minute of a busy bus at the
// line rate, so that a reader the system holds up for a while loses nothing.
inline constexpr std::int32_t DEFAULT_RECEIVE_QUEUE = 1 << 20;

struct ConnectOptions {
    std::string library = DEFAULT_LIBRARY;
    short device = 1;
    std::string protocol = "J1939";
    std::int32_t receiveQueue = DEFAULT_RECEIVE_QUEUE; // bytes; 0 for the library's default
};

enum class OptionResult { Taken, NotMine, Bad };

// Reads the option at aArguments[aIndex] if it is one of the shared ones (-l/--library PATH,
// -d/--device ID, -p/--protocol NAME, -r/--rx-queue BYTES), moving aIndex past its value. Bad: aError
// says why.
OptionResult takeConnectOption(int aCount, char** aArguments, int& aIndex, ConnectOptions& aOptions,
                               std::string& aError);

// The help lines of the shared options.
std::string connectOptionsHelp();
// The help's last paragraph: what a tool does when the port does not open.
std::string portTroubleHelp();
// The interface name in the tools' lines when none is given: rp1210-<device>.
std::string defaultInterfaceName(short aDevice);

// A decimal number from aMinimum to aMaximum; false for anything else.
bool parseDecimal(const std::string& aText, long aMinimum, long aMaximum, long& aValue);

} // namespace rphost
