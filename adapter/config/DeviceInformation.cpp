#include "adapter/config/DeviceInformation.h"

#include "adapter/config/IniValues.h"
#include "errors/InvalidParameter.h"

namespace velkorrp {

namespace {

[[noreturn]] void missingKey(const char* p_message, std::uint32_t p_line) {
    InvalidParameter error(__FILE__, p_line, p_message, NO_ERROR_CODE);
    error.setMethodName("DeviceInformation::DeviceInformation");
    error.setParameterName("p_Id");
    throw error;
}

} // namespace

DeviceInformation::DeviceInformation(const platform::IniFile& p_file, std::int16_t p_Id)
    : m_section("DeviceInformation" + std::to_string(p_Id)) {
    std::string value;
    if (!getIniValue(p_file, value, m_section, "DeviceID")) {
        missingKey("The device Id was not found in the ini file for the given Id.", __LINE__);
    }
    m_deviceId = static_cast<std::int16_t>(readInteger(value));

    if (!getIniValue(p_file, m_deviceDescription, m_section, "DeviceDescription")) {
        missingKey("The device description/port was not found in the ini file for the given Id.", __LINE__);
    }
    if (!getIniValue(p_file, m_deviceName, m_section, "DeviceName")) {
        missingKey("The device name was not found in the ini file for the given Id.", __LINE__);
    }
    if (!getIniValue(p_file, value, m_section, "DeviceParams")) {
        missingKey("The device parameters were not found in the ini file for the given Id.", __LINE__);
    }
    while (!value.empty()) {
        m_parameters.push_back(nextToken(value));
    }
}

DeviceInformation::~DeviceInformation() = default;

std::string DeviceInformation::parameterString(std::int32_t p_Index) const {
    if (p_Index < 0 || static_cast<std::size_t>(p_Index) >= m_parameters.size()) {
        InvalidParameter error(__FILE__, __LINE__, "The given index is invalid.", NO_ERROR_CODE);
        error.setMethodName("DeviceInformation::parameterString");
        error.setParameterName("p_Index");
        throw error;
    }
    return m_parameters[static_cast<std::size_t>(p_Index)];
}

} // namespace velkorrp
