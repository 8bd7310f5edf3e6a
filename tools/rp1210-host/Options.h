#pragma once

// The command-line options the tools share: which library, which device, which protocol.

#include "Library.h"

#include <string>

namespace rphost {

struct ConnectOptions {
    std::string library = DEFAULT_LIBRARY;
    short device = 1;
    std::string protocol = "J1939";
};

enum class OptionResult { Taken, NotMine, Bad };

// Reads the option at aArguments[aIndex] if it is one of the shared ones (-l/--library PATH,
// -d/--device ID, -p/--protocol NAME), moving aIndex past its value. Bad: aError says why.
OptionResult takeConnectOption(int aCount, char** aArguments, int& aIndex, ConnectOptions& aOptions,
                               std::string& aError);

// The help lines of the shared options.
std::string connectOptionsHelp();

// A decimal number from aMinimum to aMaximum; false for anything else.
bool parseDecimal(const std::string& aText, long aMinimum, long aMaximum, long& aValue);

} // namespace rphost
