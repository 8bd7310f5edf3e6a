#include "Options.h"

#include "PortCheck.h"

#include <charconv>
#include <iostream>

namespace rphost {

bool parseDecimal(const std::string& p_text, long p_minimum, long p_maximum, long& p_value) {
    long value = 0;
    const char* last = p_text.data() + p_text.size();
    const auto [end, error] = std::from_chars(p_text.data(), last, value);
    if (p_text.empty() || error != std::errc() || end != last || value < p_minimum || value > p_maximum) {
        return false;
    }
    p_value = value;
    return true;
}

OptionResult takeConnectOption(const char* p_program, int p_count, char** p_arguments, int& p_index,
                               ConnectOptions& p_options) {
    const auto bad = [p_program](const std::string& p_why) {
        std::cerr << p_program << ": " << p_why << "\n";
        return OptionResult::Bad;
    };
    const std::string option = p_arguments[p_index];
    const bool library = option == "-l" || option == "--library";
    const bool device = option == "-d" || option == "--device";
    const bool protocol = option == "-p" || option == "--protocol";
    const bool queue = option == "-r" || option == "--rx-queue";
    if (!library && !device && !protocol && !queue) {
        return OptionResult::NotMine;
    }
    if (p_index + 1 >= p_count) {
        return bad(option + " needs a value");
    }
    const std::string value = p_arguments[++p_index];
    if (library) {
        p_options.library = value;
    } else if (protocol) {
        p_options.protocol = value;
    } else if (queue) {
        long bytes = 0;
        if (!parseDecimal(value, 0, 0x7FFFFFFF, bytes)) {
            return bad("the receive queue must be a number of bytes: " + value);
        }
        p_options.receiveQueue = static_cast<std::int32_t>(bytes);
    } else {
        long id = 0;
        if (!parseDecimal(value, -32768, 32767, id)) {
            return bad("the device id must be a number: " + value);
        }
        p_options.device = static_cast<short>(id);
    }
    return OptionResult::Taken;
}

std::string connectOptionsHelp() {
    return std::string("  -l, --library PATH   the RP1210 library (default ") + DEFAULT_LIBRARY +
           ", found where programs\n"
           "                       find libraries; any vendor's library by its path)\n"
           "  -d, --device ID      the device id of the library's configuration (default 1)\n"
           "  -p, --protocol NAME  the protocol name: J1939 (default), CAN, J1708, ISO15765, ALDL, ...\n"
           "  -r, --rx-queue BYTES the receive queue asked of the library (default " +
           std::to_string(DEFAULT_RECEIVE_QUEUE) + "; 0: the library's own)\n";
}

std::string portTroubleHelp() {
    return std::string("When the library cannot open the port (answer 194), the port is looked at and the\n"
                       "reason printed. The commonest on Linux is Permission denied:\n") +
           DIALOUT_ADVICE + ".\n";
}

std::string defaultInterfaceName(short p_device) {
    return "rp1210-" + std::to_string(p_device);
}

} // namespace rphost
