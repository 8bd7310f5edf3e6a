#pragma once

#include "adapter/framers/Framer.h"

namespace velkorrp {

// J1939 over type-0 frames. Client send format: PGN (3 bytes, least significant first: PS, PF, data
// pages), priority, source address, destination address, up to 8 data bytes. Client receive format:
// the same six header bytes, then the 8 data bytes of the payload. In the identifier the PS field is
// the destination for PDU1 (PF below 240) and the group extension for PDU2.
class J1939Framer final : public Framer {
public:
    J1939Framer();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    Decoded decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) override;
};

} // namespace velkorrp
