#include "PortCheck.h"

#include "platform/IniFile.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rphost {

namespace {

// The DeviceParams item a device's port is named by, or empty.
std::string configuredPort(short aDevice) {
    const platform::IniFile ini =
        platform::IniFile::load(platform::IniFile::configurationPath("VelkorRP.ini"));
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

// The device path a port name stands for: a name with '/' as written, COMn as /dev/ttyS(n-1).
std::string devicePath(const std::string& aPort) {
    if (aPort.find('/') != std::string::npos) {
        return aPort;
    }
    if (aPort.size() < 4 || strncasecmp(aPort.c_str(), "COM", 3) != 0) {
        return {};
    }
    unsigned number = 0;
    const char* last = aPort.data() + aPort.size();
    const auto [end, error] = std::from_chars(aPort.data() + 3, last, number);
    if (error != std::errc() || end != last || number == 0 || aPort[3] == '0') {
        return {};
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

} // namespace

std::string portProblem(short aDevice) {
    const std::string port = configuredPort(aDevice);
    if (port.empty()) {
        return {};
    }
    const std::string path = devicePath(port);
    if (path.empty()) {
        return "the configured port " + port + " names no serial port (a path, or COM1 to COM9999)";
    }
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        std::string text = path + ": " + std::strerror(error);
        if (error == EACCES || error == EPERM) {
            text += std::string("; ") + DIALOUT_ADVICE;
        }
        return text;
    }
    std::string text;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        text = path + ": in use by another program";
    }
    ::close(descriptor);
    return text;
}

} // namespace rphost
