#pragma once

#include "adapter/config/DeviceInformation.h"
#include "adapter/config/ProtocolInformation.h"
#include "platform/IniFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velkorrp {

// The vendor file's debug log (RP1210's DebugLevel, DebugFile, DebugMode, DebugFileSize). A file
// without these keys logs nothing.
struct DebugSettings {
    // 0 (or less): no log; 1 connects, disconnects, failures and cable events; 2 also the other
    // calls and the commands; 3 also every message sent; 4 also every message read.
    std::int32_t level = 0;
    std::string file; // the log's path; empty: no log
    // 0: a new log replaces the old one when the library is loaded; 1: the log goes on after it.
    std::int32_t mode = 0;
    // The largest the file may grow, in kilobytes (1024 bytes). 1024 when the key is missing.
    std::int32_t fileSizeKb = 1024;
};

// The whole configuration: the vendor section and every device and protocol section it lists.
// Loaded once; nothing changes it afterwards, so look-ups need no lock.
class VendorInformation {
public:
    // Loads the vendor section and the sections it names. Throws AdapterError (128) at the first
    // missing key.
    explicit VendorInformation(const platform::IniFile& p_file);
    // The configuration p_file holds; none when it lacks a required key (nobody can be told while the
    // library loads: the client table then refuses every connect).
    static std::unique_ptr<const VendorInformation> read(const platform::IniFile& p_file);
    VendorInformation(const VendorInformation&) = delete;
    VendorInformation& operator=(const VendorInformation&) = delete;
    virtual ~VendorInformation();

    // The device whose DeviceID equals p_id, both taken as unsigned 16-bit; null when none does.
    const DeviceInformation* device(std::int16_t p_id) const;
    // The protocol whose ProtocolString equals p_name exactly, letter case included; null when none
    // does, or when p_name is null.
    const ProtocolInformation* protocol(const char* p_name) const;
    // The number of distinct DeviceIDs.
    std::int32_t deviceCount() const { return static_cast<std::int32_t>(m_devices.size()); }

    std::int32_t timestampWeight() const { return m_timestampWeight; }
    const std::string& errorString() const { return m_errorString; }
    const std::string& messageString() const { return m_messageString; }
    const std::string& name() const { return m_name; }
    std::size_t protocolCount() const { return m_protocols.size(); }

    // What RP1210C hosts read besides (the library itself needs none of them): empty or none when the
    // file does not have them.
    const std::string& rp1210() const { return m_rp1210; }
    const std::string& version() const { return m_version; }
    std::optional<std::int32_t> j1939Addresses() const { return m_j1939Addresses; }
    const DebugSettings& debug() const { return m_debug; }

private:
    // A later section with the same key replaces an earlier one.
    std::map<std::uint16_t, std::unique_ptr<DeviceInformation>> m_devices;
    std::map<std::string, std::unique_ptr<ProtocolInformation>> m_protocols;
    std::int32_t m_timestampWeight = 0;
    std::string m_errorString;
    std::string m_messageString;
    std::string m_name;
    std::string m_rp1210;
    std::string m_version;
    std::optional<std::int32_t> m_j1939Addresses;
    DebugSettings m_debug;
};

} // namespace velkorrp
