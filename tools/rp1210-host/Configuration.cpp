#include "Configuration.h"

#include <algorithm>
#include <cstdlib>

namespace rphost {

namespace {

// "1,2, 3" -> 1 2 3 (what atoi reads of each item, as RP1210 libraries read these lists).
std::vector<int> numberList(std::string p_text) {
    std::vector<int> numbers;
    while (!p_text.empty()) {
        const std::size_t comma = p_text.find(',');
        numbers.push_back(std::atoi(p_text.substr(0, comma).c_str()));
        p_text = comma == std::string::npos ? std::string() : p_text.substr(comma + 1);
    }
    return numbers;
}

} // namespace

std::vector<ConfiguredDevice> configuredDevices(const platform::IniFile& p_ini) {
    struct Protocol {
        std::string name;
        std::vector<int> devices;
    };
    std::vector<Protocol> protocols;
    for (const int number : numberList(p_ini.value("VendorInformation", "Protocols"))) {
        const std::string section = "ProtocolInformation" + std::to_string(number);
        const std::string name = p_ini.value(section, "ProtocolString");
        if (!name.empty()) {
            protocols.push_back({name, numberList(p_ini.value(section, "Devices"))});
        }
    }
    std::vector<ConfiguredDevice> devices;
    for (const int number : numberList(p_ini.value("VendorInformation", "Devices"))) {
        const std::string section = "DeviceInformation" + std::to_string(number);
        const std::string id = p_ini.value(section, "DeviceID");
        if (id.empty()) {
            continue;
        }
        ConfiguredDevice device;
        device.id = static_cast<short>(std::atoi(id.c_str()));
        device.description = p_ini.value(section, "DeviceDescription");
        const std::string parameters = p_ini.value(section, "DeviceParams");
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
