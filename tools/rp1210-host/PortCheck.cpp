#include "PortCheck.h"

#include "platform/IniFile.h"
#include "platform/SerialLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rphost {

namespace {

// The first DeviceParams item of the device section whose DeviceID is aDevice, or empty.
std::string configuredPort(short aDevice) {
    const platform::IniFile ini = platform::IniFile::load(platform::IniFile::configurationPath("VelkorRP.ini"));
    std::string sections = ini.value("VendorInformation", "Devices");
    while (!sections.empty()) {
        const std::size_t comma = sections.find(',');
        const std::string number = sections.substr(0, comma);
        sections = comma == std::string::npos ? std::string() : sections.substr(comma + 1);
        const std::string section = "DeviceInformation" + std::to_string(std::atoi(number.c_str()));
        if (std::atoi(ini.value(section, "DeviceID").c_str()) == aDevice) {
            const std::string parameters = ini.value(section, "DeviceParams");
            return parameters.substr(0, parameters.find(','));
        }
    }
    return {};
}

} // namespace

std::string portProblem(short aDevice) {
    const std::string port = configuredPort(aDevice);
    if (port.empty()) {
        return {};
    }
    const std::string path = platform::SerialLine::devicePath(port);
    if (path.empty()) {
        return "the configured port " + port + " names no serial port (a path, or COM1 to COM9999)";
    }
    // Opened as the library opens it, and closed again at once.
    const platform::SerialLine::OpenResult opened = platform::SerialLine::open(port);
    if (opened.line) {
        return {};
    }
    std::string text = path + ": " + opened.reason;
    if (opened.reason == std::strerror(EACCES) || opened.reason == std::strerror(EPERM)) {
        text += std::string("; ") + DIALOUT_ADVICE;
    }
    return text;
}

} // namespace rphost
