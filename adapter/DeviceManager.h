#pragma once

#include "adapter/Device.h"
#include "adapter/VendorInformation.h"
#include "platform/IniFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace velkorrp {

// The one object behind the RP1210 exports: owns the configuration and the client table, validates
// client ids, forwards each call to the client's device and turns every failure into a result code.
//
// Locking. Each slot of the table holds a shared_ptr to its device behind a small mutex that is held
// only to copy or change the pointer, never across a device call. A call for a client copies the
// pointer and works on its copy, so a disconnect of the same client cannot destroy a device that a
// call is still inside: the device goes when its last user lets go. connect and disconnect are
// serialised against each other by m_connectLock, which client calls never take, so a connect that
// waits seconds for a silent cable stalls no other client's traffic.
class DeviceManager {
public:
    // Builds a device for a client; Device::create unless a test says otherwise.
    using DeviceFactory = std::function<std::unique_ptr<Device>(
        const DeviceInformation&, const ProtocolInformation&, void*, std::int32_t, std::int32_t, bool)>;

    // Reads the configuration file (VelkorRP.ini at the platform's configuration path). A file that
    // cannot be read or lacks a required key leaves the manager uninitialised: it has no slots and
    // every connect answers 128.
    DeviceManager();
    explicit DeviceManager(const platform::IniFile& p_file, DeviceFactory p_factory = &Device::create);
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;
    // Disconnects every client, ignoring every result and failure.
    ~DeviceManager();

    // Client id (0 or more) or an error code. Failures other than memory exhaustion and the error
    // tree escape to the caller.
    std::int16_t connect(void* p_windowHandle, std::int16_t p_deviceId, const char* p_protocolName,
                         std::int32_t p_txSize, std::int32_t p_rxSize, std::int16_t p_packetizing);
    // 0 or an error code; the slot is emptied only after a successful close.
    std::int16_t disconnect(std::int16_t p_clientId);
    std::int16_t sendMessage(std::int16_t p_clientId, const std::uint8_t* p_message, std::int16_t p_size,
                             std::int16_t p_notify, std::int16_t p_block);
    // Byte count, 0, or an error code negated.
    std::int16_t readMessage(std::int16_t p_clientId, std::uint8_t* p_buffer, std::int16_t p_size,
                             std::int16_t p_block);
    std::int16_t sendCommand(std::int16_t p_command, std::int16_t p_clientId, std::uint8_t* p_data,
                             std::int16_t p_size);

    // False when the configuration could not be read.
    bool isInitialized() const { return m_vendorInformation != nullptr; }
    // The number of slots: one per configured device.
    std::int16_t clientCapacity() const { return m_clientCount; }

private:
    struct Slot {
        mutable std::mutex lock;
        std::shared_ptr<Device> device;
    };

    // The lowest free slot; raises Exception (131) when none is free.
    std::int16_t findFreeClient() const;
    bool isDeviceInUse(const DeviceInformation& p_deviceInfo) const;
    // A copy of the device in slot p_clientId, or null for an invalid id or an empty slot: a client id
    // is valid exactly when this is not null.
    std::shared_ptr<Device> client(std::int16_t p_clientId) const;
    // Whether slot p_clientId still holds p_device: false once that client was disconnected.
    bool stillConnected(std::int16_t p_clientId, const Device* p_device) const;
    void setClient(std::int16_t p_clientId, std::shared_ptr<Device> p_device);

    // Translation of a failure inside a forwarding operation into its code (positive).
    std::int16_t failureCode(std::int16_t p_clientId, const Device* p_device) const;

    std::unique_ptr<VendorInformation> m_vendorInformation;
    std::unique_ptr<Slot[]> m_clients;
    std::int16_t m_clientCount = 0;
    DeviceFactory m_factory;
    std::mutex m_connectLock;
};

} // namespace velkorrp
