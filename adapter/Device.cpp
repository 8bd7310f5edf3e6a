// TEMPORARY placeholder, replaced by the real client device (see Device.h).
#include "adapter/Device.h"

#include "VelkorRP.h"
#include "errors/ResourceFailure.h"

namespace velkorrp {

std::unique_ptr<Device> Device::create(const DeviceInformation& /*p_deviceInfo*/,
                                       const ProtocolInformation& /*p_protocolInfo*/,
                                       void* /*p_windowHandle*/, std::int32_t /*p_txSize*/,
                                       std::int32_t /*p_rxSize*/, bool /*p_packetizing*/) {
    throw ResourceFailure(__FILE__, __LINE__, "The hardware is not responding.", ERR_HARDWARE_NOT_RESPONDING);
}

Device::Device(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
               void* p_windowHandle, std::int32_t /*p_txSize*/, std::int32_t /*p_rxSize*/, bool p_packetizing)
    : m_appPacketizing(p_packetizing), m_windowHandle(p_windowHandle), m_protocolInformation(p_protocolInfo),
      m_deviceInformation(p_deviceInfo) {}

Device::~Device() = default;

} // namespace velkorrp
