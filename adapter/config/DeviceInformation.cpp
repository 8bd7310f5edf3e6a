#include "adapter/config/DeviceInformation.h"

#include "adapter/config/IniValues.h"
#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"

namespace velkorrp {

namespace {

// A section without one of its keys leaves the configuration unusable.
[[noreturn]] void missingKey(const std::string& p_section, const char* p_key, const char* p_what) {
    throw AdapterError{ERR_DLL_NOT_INITIALIZED, p_what, MISSING_KEY, missingKeyText(p_section, p_key)};
}

} // namespace

DeviceInformation::DeviceInformation(const platform::IniFile& p_file, std::int16_t p_id)
    : m_section("DeviceInformation" + std::to_string(p_id)) {
    std::string value;
    if (!getIniValue(p_file, value, m_section, "DeviceID")) {
        missingKey(m_section, "DeviceID", "The device Id was not found in the ini file for the given Id.");
    }
    m_deviceId = static_cast<std::int16_t>(readInteger(value));

    if (!getIniValue(p_file, m_deviceDescription, m_section, "DeviceDescription")) {
        missingKey(m_section, "DeviceDescription",
                   "The device description/port was not found in the ini file for the given Id.");
    }
    if (!getIniValue(p_file, m_deviceName, m_section, "DeviceName")) {
        missingKey(m_section, "DeviceName",
                   "The device name was not found in the ini file for the given Id.");
    }
    if (!getIniValue(p_file, value, m_section, "DeviceParams")) {
        missingKey(m_section, "DeviceParams",
                   "The device parameters were not found in the ini file for the given Id.");
    }
    while (!value.empty()) {
        m_parameters.push_back(nextToken(value));
    }
    m_multiCanChannels = optionalInteger(p_file, m_section, "MultiCANChannels");
    m_multiJ1939Channels = optionalInteger(p_file, m_section, "MultiJ1939Channels");
    // The cable server holds the port for every host process unless Shared=No (any letter case)
    // keeps the device to the process that opens it.
    if (getIniValue(p_file, value, m_section, "Shared") && value.size() == 2 &&
        (value[0] == 'N' || value[0] == 'n') && (value[1] == 'O' || value[1] == 'o')) {
        m_shared = false;
    }
}

DeviceInformation::~DeviceInformation() = default;

std::optional<std::string> DeviceInformation::parameterString(std::int32_t p_index) const {
    if (p_index < 0 || static_cast<std::size_t>(p_index) >= m_parameters.size()) {
        return std::nullopt;
    }
    return m_parameters[static_cast<std::size_t>(p_index)];
}

} // namespace velkorrp
