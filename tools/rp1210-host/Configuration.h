#pragma once

// What the library's configuration file (VelkorRP.ini, as every RP1210 library's) says about its
// devices: their ids, descriptions, ports and the protocols each one speaks.

#include "platform/IniFile.h"

#include <string>
#include <vector>

namespace rphost {

struct ConfiguredDevice {
    short id = 0;
    std::string description; // DeviceDescription
    std::string port;        // the first item of DeviceParams
    std::vector<std::string> protocols; // the ProtocolStrings whose Devices name this device, in file order
};

// The devices of [VendorInformation] Devices=, in that order; those without a section are left out.
std::vector<ConfiguredDevice> configuredDevices(const platform::IniFile& p_ini);
// The same of the configuration file the library reads (platform::IniFile::configurationPath).
std::vector<ConfiguredDevice> configuredDevices();

} // namespace rphost
