#pragma once

#include "adapter/Protocol.h"

namespace velkorrp {

// CAN with 29-bit identifiers over type-0 frames. Client send format: identifier type (must be 1),
// identifier (4 bytes, most significant first), up to 8 data bytes. Client receive format: 1, the
// identifier, then as many data bytes as the cable reported.
class CanProtocol : public Protocol {
public:
    CanProtocol();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    bool decode(std::span<const std::uint8_t> p_in, Message& p_message) override;
};

} // namespace velkorrp
