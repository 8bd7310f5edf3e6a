#include "adapter/config/VendorInformation.h"

#include "VelkorRP.h"
#include "adapter/config/IniValues.h"
#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"

namespace velkorrp {

namespace {

// A constant, not a std::string: the configuration is read while the library's static objects are
// being built, and a string defined here might not be built yet.
constexpr const char* VENDOR_SECTION = "VendorInformation";

void readVendorValue(const platform::IniFile& p_file, std::string& p_value, const char* p_key,
                     const char* p_message) {
    if (!getIniValue(p_file, p_value, VENDOR_SECTION, p_key)) {
        OperationFailure error(__FILE__, __LINE__, p_message, NO_ERROR_CODE);
        error.setOperationName("getIniValue");
        throw error;
    }
}

} // namespace

VendorInformation::VendorInformation(const platform::IniFile& p_file) {
    readVendorValue(p_file, m_name, "Name", "The vendor name was not found in the ini file.");
    readVendorValue(p_file, m_messageString, "MessageString",
                    "The message string was not found in the ini file.");
    readVendorValue(p_file, m_errorString, "ErrorString", "The error string was not found in the ini file.");

    std::string value;
    readVendorValue(p_file, value, "TimestampWeight",
                    "The time stamp resolution was not found in the ini file.");
    m_timestampWeight = readInteger(value);

    readVendorValue(p_file, value, "Devices", "The devices were not found in the ini file.");
    while (!value.empty()) {
        const auto number = static_cast<std::int16_t>(readInteger(nextToken(value)));
        auto device = std::make_unique<DeviceInformation>(p_file, number);
        const auto key = static_cast<std::uint16_t>(device->deviceId());
        m_devices.insert_or_assign(key, std::move(device));
    }

    readVendorValue(p_file, value, "Protocols", "The protocols were not found in the ini file.");
    while (!value.empty()) {
        const auto number = static_cast<std::int16_t>(readInteger(nextToken(value)));
        auto protocol = std::make_unique<ProtocolInformation>(p_file, number);
        std::string key = protocol->protocolString();
        m_protocols.insert_or_assign(std::move(key), std::move(protocol));
    }
}

VendorInformation::~VendorInformation() = default;

const DeviceInformation& VendorInformation::device(std::int16_t p_Id) const {
    const auto found = m_devices.find(static_cast<std::uint16_t>(p_Id));
    if (found == m_devices.end()) {
        InvalidParameter error(__FILE__, __LINE__, "The given Id is invalid.", ERR_INVALID_DEVICE);
        error.setMethodName("VendorInformation::device");
        error.setParameterName("p_Id");
        throw error;
    }
    return *found->second;
}

const ProtocolInformation& VendorInformation::protocol(const char* p_Name) const {
    const auto found = p_Name != nullptr ? m_protocols.find(p_Name) : m_protocols.end();
    if (found == m_protocols.end()) {
        InvalidParameter error(__FILE__, __LINE__, "The given name is invalid.", ERR_INVALID_PROTOCOL);
        error.setMethodName("VendorInformation::protocol");
        error.setParameterName("p_Name");
        throw error;
    }
    return *found->second;
}

} // namespace velkorrp
