#pragma once
// Test stand-in for the self-test core's version query (the agreed interface only).
#include <cstdint>
#include <string>
namespace selftest {
struct HardwareVersionResult {
    std::string hardware;
    std::string firmware;
    int code = 0;
    std::string errorMessage;
};
HardwareVersionResult queryHardwareVersion(std::int16_t aComPort);
} // namespace selftest
