#include "adapter/config/ProtocolInformation.h"

#include "adapter/config/IniValues.h"
#include "errors/InvalidParameter.h"

namespace velkorrp {

namespace {

[[noreturn]] void missingKey(const char* p_message, std::uint32_t p_line) {
    InvalidParameter error(__FILE__, p_line, p_message, NO_ERROR_CODE);
    error.setMethodName("ProtocolInformation::ProtocolInformation");
    error.setParameterName("p_Id");
    throw error;
}

} // namespace

ProtocolInformation::ProtocolInformation(const platform::IniFile& p_file, std::int16_t p_Id)
    : m_protocolId(p_Id), m_section("ProtocolInformation" + std::to_string(p_Id)) {
    if (!getIniValue(p_file, m_protocolDescription, m_section, "ProtocolDescription")) {
        missingKey("The protocol description was not found in the ini file for the given Id.", __LINE__);
    }
    if (!getIniValue(p_file, m_protocolString, m_section, "ProtocolString")) {
        missingKey("The protocol name was not found in the ini file for the given Id.", __LINE__);
    }
    std::string value;
    if (getIniValue(p_file, value, m_section, "ProtocolParams")) {
        while (!value.empty()) {
            m_parameters.push_back(nextToken(value));
        }
    }
    if (!getIniValue(p_file, value, m_section, "Devices")) {
        missingKey("The devices were not found in the ini file for the given Id.", __LINE__);
    }
    while (!value.empty()) {
        m_devices.push_back(static_cast<std::uint32_t>(readInteger(nextToken(value))));
    }
}

ProtocolInformation::~ProtocolInformation() = default;

} // namespace velkorrp
