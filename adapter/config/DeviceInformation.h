#pragma once

#include "platform/IniFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkorrp {

// One device section of the configuration (DeviceInformationN): one cable on one port.
class DeviceInformation {
public:
    // Loads the section "DeviceInformation" + p_id. Throws AdapterError (128) on a missing key.
    DeviceInformation(const platform::IniFile& p_file, std::int16_t p_id);
    DeviceInformation(const DeviceInformation&) = delete;
    DeviceInformation& operator=(const DeviceInformation&) = delete;
    virtual ~DeviceInformation();

    // DeviceParams item p_index (0 is the first; item 0 names the port); none for an index outside
    // the list.
    std::optional<std::string> parameterString(std::int32_t p_index) const;
    std::int16_t deviceId() const { return m_deviceId; }

    std::size_t parameterCount() const { return m_parameters.size(); }
    const std::string& deviceName() const { return m_deviceName; }
    const std::string& deviceDescription() const { return m_deviceDescription; }
    const std::string& section() const { return m_section; }
    // RP1210C's channel counts of the device; none when the section does not have them.
    std::optional<std::int32_t> multiCanChannels() const { return m_multiCanChannels; }
    std::optional<std::int32_t> multiJ1939Channels() const { return m_multiJ1939Channels; }
    // Whether host processes share the device through the cable server (the default); Shared=No
    // has the library open the port itself, for its own process alone.
    bool shared() const { return m_shared; }

private:
    std::vector<std::string> m_parameters;
    std::string m_deviceName;
    std::string m_deviceDescription;
    std::int16_t m_deviceId = 0;
    std::string m_section;
    std::optional<std::int32_t> m_multiCanChannels;
    std::optional<std::int32_t> m_multiJ1939Channels;
    bool m_shared = true;
};

} // namespace velkorrp
