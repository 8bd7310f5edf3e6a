#pragma once

#include "platform/IniFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velkorrp {

// One protocol section of the configuration (ProtocolInformationN). The section number N, not the
// ProtocolString, chooses the framer and the cable's link mode.
class ProtocolInformation {
public:
    // Loads the section "ProtocolInformation" + p_id. Throws AdapterError (128) on a missing key;
    // ProtocolParams may be missing.
    ProtocolInformation(const platform::IniFile& p_file, std::int16_t p_id);
    ProtocolInformation(const ProtocolInformation&) = delete;
    ProtocolInformation& operator=(const ProtocolInformation&) = delete;
    virtual ~ProtocolInformation();

    std::int16_t protocolId() const { return m_protocolId; }
    std::string protocolString() const { return m_protocolString; }

    const std::vector<std::uint32_t>& devices() const { return m_devices; }
    const std::vector<std::string>& parameters() const { return m_parameters; }
    const std::string& protocolDescription() const { return m_protocolDescription; }
    const std::string& section() const { return m_section; }
    // RP1210C's ProtocolSpeed items ("250", "Auto"), in file order; empty when the key is missing.
    const std::vector<std::string>& protocolSpeeds() const { return m_protocolSpeeds; }

private:
    std::vector<std::uint32_t> m_devices;
    std::int16_t m_protocolId;
    std::vector<std::string> m_parameters;
    std::string m_protocolString;
    std::string m_protocolDescription;
    std::string m_section;
    std::vector<std::string> m_protocolSpeeds;
};

} // namespace velkorrp
