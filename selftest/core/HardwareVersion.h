#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selftest {

class AdapterLibrary;

struct HardwareVersionResult {
    std::string hardware;     // "%d" of byte 0, empty unless the query succeeded
    std::string firmware;     // "%d.%d.%d.%d" of bytes 1 to 4, empty unless the query succeeded
    int code = 0;             // 0, or the RP1210 code of the failed connect or command
    std::string errorMessage; // empty on success, else the text of the message box to show
    // For a fault of the configuration or the port, the reasons the program found (FailureReasons.h),
    // to show below errorMessage (texts::withReasons).
    std::vector<std::string> reasons;
};

// Asks the cable on COM<p_comPort>, through p_adapter (not connected), for its hardware and firmware
// version: connects as "J1708" without a reader thread, sends command 14, disconnects. Blocks until
// the library answers. Starts no thread. Every version byte is shown as a signed byte (200 reads -56).
HardwareVersionResult queryHardwareVersion(AdapterLibrary& p_adapter, std::int16_t p_comPort);

} // namespace selftest
