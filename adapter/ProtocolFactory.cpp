#include "adapter/Protocol.h"
#include "adapter/ProtocolInformation.h"

namespace velkorrp {

// Only the section number of the protocol record chooses the framer.
std::unique_ptr<Protocol> Protocol::create(const ProtocolInformation& p_protocolInfo) {
    return create(p_protocolInfo.protocolId());
}

} // namespace velkorrp
