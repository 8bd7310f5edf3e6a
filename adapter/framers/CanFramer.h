#pragma once

#include "adapter/framers/Framer.h"

namespace velkorrp {

// CAN with 29-bit identifiers over type-0 frames. Client send format: identifier type (must be 1),
// identifier (4 bytes, most significant first), up to 8 data bytes. Client receive format: 1, the
// identifier, then as many data bytes as the cable reported.
class CanFramer final : public Framer {
public:
    CanFramer();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    Decoded decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) override;
};

} // namespace velkorrp
