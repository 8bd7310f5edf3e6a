#include "Options.h"

#include "PortCheck.h"

#include <charconv>

namespace rphost {

bool parseDecimal(const std::string& aText, long aMinimum, long aMaximum, long& aValue) {
    long value = 0;
    const char* last = aText.data() + aText.size();
    const auto [end, error] = std::from_chars(aText.data(), last, value);
    if (aText.empty() || error != std::errc() || end != last || value < aMinimum || value > aMaximum) {
        return false;
    }
    aValue = value;
    return true;
}

OptionResult takeConnectOption(int aCount, char** aArguments, int& aIndex, ConnectOptions& aOptions,
                               std::string& aError) {
    const std::string option = aArguments[aIndex];
    const bool library = option == "-l" || option == "--library";
    const bool device = option == "-d" || option == "--device";
    const bool protocol = option == "-p" || option == "--protocol";
    const bool queue = option == "-r" || option == "--rx-queue";
    if (!library && !device && !protocol && !queue) {
        return OptionResult::NotMine;
    }
    if (aIndex + 1 >= aCount) {
        aError = option + " needs a value";
        return OptionResult::Bad;
    }
    const std::string value = aArguments[++aIndex];
    if (library) {
        aOptions.library = value;
    } else if (protocol) {
        aOptions.protocol = value;
    } else if (queue) {
        long bytes = 0;
        if (!parseDecimal(value, 0, 0x7FFFFFFF, bytes)) {
            aError = "the receive queue must be a number of bytes: " + value;
            return OptionResult::Bad;
        }
        aOptions.receiveQueue = static_cast<std::int32_t>(bytes);
    } else {
        long id = 0;
        if (!parseDecimal(value, -32768, 32767, id)) {
            aError = "the device id must be a number: " + value;
            return OptionResult::Bad;
        }
        aOptions.device = static_cast<short>(id);
    }
    return OptionResult::Taken;
}

std::string connectOptionsHelp() {
    return std::string("  -l, --library PATH   the RP1210 library (default ") + DEFAULT_LIBRARY +
           ", found where programs\n"
           "                       find libraries; any vendor's library by its path)\n"
           "  -d, --device ID      the device id of the library's configuration (default 1)\n"
           "  -p, --protocol NAME  the protocol name: J1939 (default), CAN, J1708, ALDL, ...\n"
           "  -r, --rx-queue BYTES the receive queue asked of the library (default " +
           std::to_string(DEFAULT_RECEIVE_QUEUE) + "; 0: the library's own)\n";
}

std::string portTroubleHelp() {
    return std::string("When the library cannot open the port (answer 194), the port is looked at and the\n"
                       "reason printed. The commonest on Linux is Permission denied:\n") +
           DIALOUT_ADVICE + ".\n";
}

std::string defaultInterfaceName(short aDevice) {
    return "rp1210-" + std::to_string(aDevice);
}

} // namespace rphost
