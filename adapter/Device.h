#pragma once

// TEMPORARY: this Device is a placeholder holding only what DeviceManager needs. The real client
// device (queues, protocol, control conversation, SerialDevice) arrives with the serial device and
// replaces this file and Device.cpp.

#include "adapter/DeviceInformation.h"
#include "adapter/ProtocolInformation.h"

#include <cstdint>
#include <memory>

namespace velkorrp {

// One connected RP1210 client: the binding of a configured device and a protocol.
class Device {
public:
    // Builds a connected device. Until the serial device exists there is no cable to talk to, so this
    // always raises ResourceFailure "The hardware is not responding." (142): connect never pretends to
    // succeed.
    static std::unique_ptr<Device> create(const DeviceInformation& p_deviceInfo,
                                          const ProtocolInformation& p_protocolInfo, void* p_windowHandle,
                                          std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device();

    // Stops the device: tells the cable to go idle and waits for the calls inside the device and for
    // its threads to end. Raises Exception (148) when the device was already closed.
    virtual void close() = 0;
    virtual std::int16_t send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t p_notify,
                              std::int16_t p_block) = 0;
    virtual std::int16_t read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block) = 0;
    virtual std::int16_t command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size) = 0;

    // True when this device was built on that very configuration entry.
    bool isDevice(const DeviceInformation& p_deviceInfo) const {
        return &m_deviceInformation == &p_deviceInfo;
    }

    const DeviceInformation& deviceInformation() const { return m_deviceInformation; }
    const ProtocolInformation& protocolInformation() const { return m_protocolInformation; }
    // Stored as given at connect; nothing in the library uses them.
    void* windowHandle() const { return m_windowHandle; }
    bool isAppPacketizing() const { return m_appPacketizing; }

protected:
    Device(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
           void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing);

private:
    bool m_appPacketizing;
    void* m_windowHandle;
    const ProtocolInformation& m_protocolInformation;
    const DeviceInformation& m_deviceInformation;
};

} // namespace velkorrp
