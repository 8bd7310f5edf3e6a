#include "adapter/config/VendorInformation.h"

#include "VelkorRP.h"
#include "adapter/config/IniValues.h"
#include "adapter/codes/AdapterError.h"

namespace velkorrp {

namespace {

// A constant, not a std::string: the configuration is read while the library's static objects are
// being built, and a string defined here might not be built yet.
constexpr const char* VENDOR_SECTION = "VendorInformation";

void readVendorValue(const platform::IniFile& p_file, std::string& p_value, const char* p_key,
                     const char* p_message) {
    // A vendor section without one of its keys leaves the configuration unusable.
    if (!getIniValue(p_file, p_value, VENDOR_SECTION, p_key)) {
        throw AdapterError{ERR_DLL_NOT_INITIALIZED, p_message, MISSING_KEY,
                           missingKeyText(VENDOR_SECTION, p_key)};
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

    // RP1210C's keys: none of them is required, so that older files load as before.
    getIniValue(p_file, m_rp1210, VENDOR_SECTION, "RP1210");
    getIniValue(p_file, m_version, VENDOR_SECTION, "Version");
    m_j1939Addresses = optionalInteger(p_file, VENDOR_SECTION, "J1939Addresses");
    m_debug.level = optionalInteger(p_file, VENDOR_SECTION, "DebugLevel").value_or(0);
    getIniValue(p_file, m_debug.file, VENDOR_SECTION, "DebugFile");
    m_debug.mode = optionalInteger(p_file, VENDOR_SECTION, "DebugMode").value_or(0);
    m_debug.fileSizeKb =
        optionalInteger(p_file, VENDOR_SECTION, "DebugFileSize").value_or(m_debug.fileSizeKb);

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

std::unique_ptr<const VendorInformation> VendorInformation::read(const platform::IniFile& p_file) {
    try {
        return std::make_unique<const VendorInformation>(p_file);
    } catch (...) {
        return nullptr;
    }
}

const DeviceInformation* VendorInformation::device(std::int16_t p_id) const {
    const auto found = m_devices.find(static_cast<std::uint16_t>(p_id));
    return found == m_devices.end() ? nullptr : found->second.get();
}

const ProtocolInformation* VendorInformation::protocol(const char* p_name) const {
    if (p_name == nullptr) {
        return nullptr;
    }
    const auto found = m_protocols.find(p_name);
    return found == m_protocols.end() ? nullptr : found->second.get();
}

} // namespace velkorrp
