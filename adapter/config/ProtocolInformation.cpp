#include "adapter/config/ProtocolInformation.h"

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

ProtocolInformation::ProtocolInformation(const platform::IniFile& p_file, std::int16_t p_id)
    : m_protocolId(p_id), m_section("ProtocolInformation" + std::to_string(p_id)) {
    if (!getIniValue(p_file, m_protocolDescription, m_section, "ProtocolDescription")) {
        missingKey(m_section, "ProtocolDescription",
                   "The protocol description was not found in the ini file for the given Id.");
    }
    if (!getIniValue(p_file, m_protocolString, m_section, "ProtocolString")) {
        missingKey(m_section, "ProtocolString",
                   "The protocol name was not found in the ini file for the given Id.");
    }
    std::string value;
    if (getIniValue(p_file, value, m_section, "ProtocolParams")) {
        while (!value.empty()) {
            m_parameters.push_back(nextToken(value));
        }
    }
    if (getIniValue(p_file, value, m_section, "ProtocolSpeed")) {
        while (!value.empty()) {
            m_protocolSpeeds.push_back(nextToken(value));
        }
    }
    if (!getIniValue(p_file, value, m_section, "Devices")) {
        missingKey(m_section, "Devices", "The devices were not found in the ini file for the given Id.");
    }
    while (!value.empty()) {
        m_devices.push_back(static_cast<std::uint32_t>(readInteger(nextToken(value))));
    }
}

ProtocolInformation::~ProtocolInformation() = default;

} // namespace velkorrp
