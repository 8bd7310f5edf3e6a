// The devices of a configuration as the tools see them: ids, ports and the protocols each one speaks.
#include "platform/AdapterConfiguration.h"

#include <gtest/gtest.h>

namespace {

using platform::ConfiguredDevice;

TEST(Configuration, DevicesCarryTheirPortsAndTheProtocolsThatNameThem) {
    const platform::IniFile ini = platform::IniFile::fromText(
        "[VendorInformation]\nDevices=2, 1,7\nProtocols=0,6,9\n"
        "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=cable on COM3\nDeviceParams=COM3,115200\n"
        "[DeviceInformation2]\nDeviceID=5\nDeviceParams=/dev/ttyUSB0\n"
        // Device section 7 is listed but missing; protocol section 9 has no protocol string.
        "[ProtocolInformation0]\nProtocolString=J1939\nDevices=1,5\n"
        "[ProtocolInformation6]\nProtocolString=J1708\nDevices=1\n"
        "[ProtocolInformation9]\nDevices=1,5\n");
    const std::vector<ConfiguredDevice> devices = platform::configuredDevices(ini);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, 5);
    EXPECT_EQ(devices[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(devices[0].description, "");
    EXPECT_EQ(devices[0].protocols, (std::vector<std::string>{"J1939"}));
    EXPECT_EQ(devices[1].id, 1);
    EXPECT_EQ(devices[1].port, "COM3");
    EXPECT_EQ(devices[1].description, "cable on COM3");
    EXPECT_EQ(devices[1].protocols, (std::vector<std::string>{"J1939", "J1708"}));
    EXPECT_TRUE(platform::configuredDevices(platform::IniFile()).empty());
}

// The keys the library requires and does not find, in the order it reads them: a key present with an
// empty value is missing, a listed section that is not there lacks all its keys, optional
// ProtocolParams is never asked for, and section numbers keep their low 16 bits as the library's do.
TEST(Configuration, MissingKeysAreNamedWithTheirSections) {
    const platform::IniFile ini = platform::IniFile::fromText(
        "[VendorInformation]\nName=Velkor\nMessageString=\nErrorString=e\nTimestampWeight=1\n"
        "Devices=1,65538\nProtocols=0\n"
        "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=COM1\n"
        "[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\n");
    EXPECT_EQ(
        platform::missingKeys(ini),
        (std::vector<std::string>{"[VendorInformation] MessageString", "[DeviceInformation2] DeviceID",
                                  "[DeviceInformation2] DeviceDescription", "[DeviceInformation2] DeviceName",
                                  "[DeviceInformation2] DeviceParams", "[ProtocolInformation0] Devices"}));
    EXPECT_EQ(platform::missingKeys(platform::IniFile()).size(), 6u); // the vendor section's keys, no more
}

} // namespace
