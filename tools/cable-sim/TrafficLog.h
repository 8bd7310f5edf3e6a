#pragma once

#include "CanFrame.h"

#include <string>
#include <vector>

namespace cablesim {

// Readers of the recorded truck traffic (see the data folder's README).
class TrafficLog {
public:
    // candump log lines "(sec.usec) can0 IIIIIIII#DDDD..."; malformed lines are skipped.
    // Throws ResourceFailure when the file cannot be read.
    static std::vector<CanFrame> readJ1939(const std::string& p_path);

    // One J1708 message a line, hexadecimal bytes separated by blanks, MID first, no checksum.
    static std::vector<Bytes> readJ1708(const std::string& p_path);

    // VELKOR_DATA_DIR from the environment, else the folder configured at build time.
    static std::string dataDir();
    static std::string j1939Path() { return dataDir() + "/j1939-truck-traffic.log"; }
    static std::string j1708Path() { return dataDir() + "/j1708-truck-traffic.txt"; }
};

} // namespace cablesim
