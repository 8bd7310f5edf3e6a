#include "Configuration.h"

#include <algorithm>
#include <cstdlib>

namespace rphost {

namespace {

// "1,2, 3" -> 1 2 3 (what atoi reads of each item, as RP1210 libraries read these lists).
std::vector<int> numberList(std::string aText) {
    std::vector<int> numbers;
    while (!aText.empty()) {
        const std::size_t comma = aText.find(',');
        numbers.push_back(std::atoi(aText.substr(0, comma).c_str()));
        aText = comma == std::string::npos ? std::string() : aText.substr(comma + 1);
    }
    return numbers;
}

} // namespace

std::vector<ConfiguredDevice> configuredDevices(const platform::IniFile& aIni) {
    struct Protocol {
        std::string name;
        std::vector<int> devices;
    };
    std::vector<Protocol> protocols;
    for (const int number : numberList(aIni.value("VendorInformation", "Protocols"))) {
        const std::string section = "ProtocolInformation" + std::to_string(number);
        const std::string name = aIni.value(section, "ProtocolString");
        if (!name.empty()) {
            protocols.push_back({name, numberList(aIni.value(section, "Devices"))});
        }
    }
    std::vector<ConfiguredDevice> devices;
    for (const int number : numberList(aIni.value("VendorInformation", "Devices"))) {
        const std::string section = "DeviceInformation" + std::to_string(number);
        const std::string id = aIni.value(section, "DeviceID");
        if (id.empty()) {
            continue;
        }
        ConfiguredDevice device;
        device.id = static_cast<short>(std::atoi(id.c_str()));
        device.description = aIni.value(section, "DeviceDescription");
        const std::string parameters = aIni.value(section, "DeviceParams");
        device.port = parameters.substr(0, parameters.find(','));
        for (const Protocol& protocol : protocols) {
            if (std::find(protocol.devices.begin(), protocol.devices.end(), device.id) != protocol.devices.end()) {
                device.protocols.push_back(protocol.name);
            }
        }
        devices.push_back(device);
    }
    return devices;
}

std::vector<ConfiguredDevice> configuredDevices() {
    return configuredDevices(platform::IniFile::load(platform::IniFile::configurationPath("VelkorRP.ini")));
}

} // namespace rphost
