#pragma once

// The command-line options the tools share: which library, which device, which protocol.

#include "Rp1210Library.h"

#include <cstdint>
#include <exception>
#include <iostream>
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

// Reads the option at p_arguments[p_index] if it is one of the shared ones (-l/--library PATH,
// -d/--device ID, -p/--protocol NAME, -r/--rx-queue BYTES), moving p_index past its value. Bad: why is
// said on standard error as "PROGRAM: ...".
OptionResult takeConnectOption(const char* p_program, int p_count, char** p_arguments, int& p_index,
                               ConnectOptions& p_options);

// A tool's main(): p_parse reads the arguments into the settings (0: run, 1: done, as after --help,
// 2: bad arguments, said already), then p_run runs; an exception from it (a library that does not
// load among them) is said as "PROGRAM: what" and ends the tool with 1. Returns the exit code.
template <typename Settings>
int runTool(const char* p_program, int p_count, char** p_arguments, int (*p_parse)(int, char**, Settings&),
            int (*p_run)(const Settings&)) {
    Settings settings;
    const int parsed = p_parse(p_count, p_arguments, settings);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    try {
        return p_run(settings);
    } catch (const std::exception& error) {
        std::cerr << p_program << ": " << error.what() << "\n";
    }
    return 1;
}

// The help lines of the shared options.
std::string connectOptionsHelp();
// The help's last paragraph: what a tool does when the port does not open.
std::string portTroubleHelp();
// The interface name in the tools' lines when none is given: rp1210-<device>.
std::string defaultInterfaceName(short p_device);

// A decimal number from p_minimum to p_maximum; false for anything else.
bool parseDecimal(const std::string& p_text, long p_minimum, long p_maximum, long& p_value);

} // namespace rphost
