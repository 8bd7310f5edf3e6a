#include "platform/AdapterConfiguration.h"

#include "platform/SerialLine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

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

// Section numbers are signed 16-bit numbers: a larger item keeps its low 16 bits.
std::string sectionName(const char* p_prefix, int p_number) {
    return p_prefix + std::to_string(static_cast<short>(p_number));
}

bool endsWith(const std::string& p_text, const char* p_end) {
    const std::size_t length = std::strlen(p_end);
    return p_text.size() >= length && p_text.compare(p_text.size() - length, length, p_end) == 0;
}

} // namespace

std::string adapterConfigurationPath() {
    return IniFile::configurationPath(ADAPTER_CONFIGURATION_FILE);
}

std::vector<ConfiguredDevice> configuredDevices(const IniFile& p_ini) {
    struct Protocol {
        std::string name;
        std::vector<int> devices;
    };
    std::vector<Protocol> protocols;
    for (const int number : numberList(p_ini.value("VendorInformation", "Protocols"))) {
        const std::string section = sectionName("ProtocolInformation", number);
        const std::string name = p_ini.value(section, "ProtocolString");
        if (!name.empty()) {
            protocols.push_back({name, numberList(p_ini.value(section, "Devices"))});
        }
    }
    std::vector<ConfiguredDevice> devices;
    for (const int number : numberList(p_ini.value("VendorInformation", "Devices"))) {
        const std::string section = sectionName("DeviceInformation", number);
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
            if (std::find(protocol.devices.begin(), protocol.devices.end(), device.id) !=
                protocol.devices.end()) {
                device.protocols.push_back(protocol.name);
            }
        }
        devices.push_back(device);
    }
    return devices;
}

std::vector<ConfiguredDevice> configuredDevices() {
    return configuredDevices(IniFile::load(adapterConfigurationPath()));
}

std::string configuredPort(short p_deviceId) {
    for (const ConfiguredDevice& device : configuredDevices()) {
        if (device.id == p_deviceId) {
            return device.port;
        }
    }
    return {};
}

std::vector<std::string> missingKeys(const IniFile& p_ini) {
    std::vector<std::string> missing;
    auto require = [&](const std::string& p_section, std::initializer_list<const char*> p_keys) {
        for (const char* key : p_keys) {
            if (p_ini.value(p_section, key).empty()) {
                missing.push_back("[" + p_section + "] " + key);
            }
        }
    };
    require("VendorInformation",
            {"Name", "MessageString", "ErrorString", "TimestampWeight", "Devices", "Protocols"});
    for (const int number : numberList(p_ini.value("VendorInformation", "Devices"))) {
        require(sectionName("DeviceInformation", number),
                {"DeviceID", "DeviceDescription", "DeviceName", "DeviceParams"});
    }
    for (const int number : numberList(p_ini.value("VendorInformation", "Protocols"))) {
        require(sectionName("ProtocolInformation", number),
                {"ProtocolDescription", "ProtocolString", "Devices"});
    }
    return missing;
}

std::string configurationProblem(const std::string& p_path) {
    const IniFile ini = IniFile::load(p_path);
    if (!ini.isLoaded()) {
        return "cannot be read (missing, not a regular file or larger than 4 MiB)";
    }
    const std::vector<std::string> missing = missingKeys(ini);
    if (missing.empty()) {
        return {};
    }
    std::string text = "lacks ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        text += (i == 0 ? "" : ", ") + missing[i];
    }
    return text;
}

std::string offeredDevices(const std::vector<ConfiguredDevice>& p_devices) {
    if (p_devices.empty()) {
        return "no device";
    }
    std::string text;
    for (const ConfiguredDevice& device : p_devices) {
        text +=
            (text.empty() ? "device " : "; device ") + std::to_string(device.id) + " (" + device.port + "):";
        for (std::size_t i = 0; i < device.protocols.size(); ++i) {
            text += (i == 0 ? " " : ", ") + device.protocols[i];
        }
        if (device.protocols.empty()) {
            text += " no protocol";
        }
    }
    return text;
}

std::string portProblem(const std::string& p_portName) {
    const std::string path = SerialLine::devicePath(p_portName);
    if (path.empty()) {
        return p_portName + " names no serial port (a path, or COM1 to COM9999)";
    }
    const SerialLine::OpenResult opened = SerialLine::open(p_portName);
    if (opened.line) {
        return {};
    }
    return path + ": " + opened.reason;
}

bool isPermissionProblem(const std::string& p_problem) {
    return endsWith(p_problem, std::strerror(EACCES)) || endsWith(p_problem, std::strerror(EPERM));
}

} // namespace platform
