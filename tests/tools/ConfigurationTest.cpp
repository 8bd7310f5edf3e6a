// The devices of a configuration as the tools see them: ids, ports and the protocols each one speaks.
#include "Configuration.h"

#include <gtest/gtest.h>

namespace {

using rphost::ConfiguredDevice;

TEST(Configuration, DevicesCarryTheirPortsAndTheProtocolsThatNameThem) {
    const platform::IniFile ini = platform::IniFile::fromText(
        "[VendorInformation]\nDevices=2, 1,7\nProtocols=0,6,9\n"
        "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=cable on COM3\nDeviceParams=COM3,115200\n"
        "[DeviceInformation2]\nDeviceID=5\nDeviceParams=/dev/ttyUSB0\n"
        // Device section 7 is listed but missing; protocol section 9 has no protocol string.
        "[ProtocolInformation0]\nProtocolString=J1939\nDevices=1,5\n"
        "[ProtocolInformation6]\nProtocolString=J1708\nDevices=1\n"
        "[ProtocolInformation9]\nDevices=1,5\n");
    const std::vector<ConfiguredDevice> devices = rphost::configuredDevices(ini);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, 5);
    EXPECT_EQ(devices[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(devices[0].description, "");
    EXPECT_EQ(devices[0].protocols, (std::vector<std::string>{"J1939"}));
    EXPECT_EQ(devices[1].id, 1);
    EXPECT_EQ(devices[1].port, "COM3");
    EXPECT_EQ(devices[1].description, "cable on COM3");
    EXPECT_EQ(devices[1].protocols, (std::vector<std::string>{"J1939", "J1708"}));
    EXPECT_TRUE(rphost::configuredDevices(platform::IniFile()).empty());
}

} // namespace
