#pragma once

// What the adapter library's configuration file (VelkorRP.ini, laid out as every RP1210 library's
// vendor file) says, read as a program beside the library reads it: the devices with their ports and
// protocols, the keys the library needs and does not find, and why a configured port does not open.
// The library reads the file once, at its load, and tells its host only a result code; the self-test
// and the tools read the same file again to say what the code means for this configuration.

#include "platform/IniFile.h"

#include <string>
#include <vector>

namespace platform {

// The file's name; IniFile::configurationPath says in which folder the library looks for it.
inline constexpr const char* ADAPTER_CONFIGURATION_FILE = "VelkorRP.ini";

// Where the library reads its configuration: $VELKORRP_CONFIG_DIR/VelkorRP.ini, else the system's
// folder (/etc, or the Windows directory).
std::string adapterConfigurationPath();

struct ConfiguredDevice {
    short id = 0;
    std::string description;            // DeviceDescription
    std::string port;                   // the first item of DeviceParams
    std::vector<std::string> protocols; // the ProtocolStrings whose Devices name this device, in file order
};

// The devices of [VendorInformation] Devices=, in that order; those without a section are left out.
std::vector<ConfiguredDevice> configuredDevices(const IniFile& p_ini);
// The same of the configuration file the library reads.
std::vector<ConfiguredDevice> configuredDevices();

// The port (first DeviceParams item) that the library's configuration file names for the device
// whose DeviceID is p_deviceId; empty when it names none.
std::string configuredPort(short p_deviceId);

// The keys the library requires and p_ini lacks (a key with an empty value counts as missing), as
// "[Section] Key", in the order the library reads them: the vendor section's, then each listed
// device section's, then each listed protocol section's. Empty when nothing required is missing.
std::vector<std::string> missingKeys(const IniFile& p_ini);

// What is wrong with the configuration file at p_path for the library, as one phrase that follows
// the path: "cannot be read (missing, not a regular file or larger than 4 MiB)", "lacks
// [DeviceInformation1] DeviceParams, [ProtocolInformation6] Devices"; empty when the library would
// take it.
std::string configurationProblem(const std::string& p_path);

// What p_devices offer, for a connect that named an unknown device or protocol: "device 1 (COM1):
// J1939, J1708, ALDL; device 2 (/dev/ttyUSB0): J1939"; "no device" for none.
std::string offeredDevices(const std::vector<ConfiguredDevice>& p_devices);

// Why the port named p_portName (as DeviceParams names it) cannot be opened now, in the system's
// words and with the device it opens: "/dev/ttyUSB0: Permission denied", "/dev/ttyS1: No such file or
// directory", "/dev/ttyUSB0: the port is in use"; empty when it opens (it is closed again at once).
std::string portProblem(const std::string& p_portName);

// Whether a text of portProblem says that the user may not open the port.
bool isPermissionProblem(const std::string& p_problem);

} // namespace platform
