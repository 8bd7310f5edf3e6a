#pragma once

#include "adapter/framers/Framer.h"
#include "adapter/j1939/Frame.h"

#include <optional>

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

    // A whole message of the network (a reassembled transport) in the receive format. Worked example:
    // DM1 (PGN 0xFECA) of 14 bytes from address 0, announced with priority 7, to the global address:
    //   CA FE 00 07 00 FF | 14 data bytes
    // The same bytes for every client, before any filter judges them; the filters' key is the first
    // HEADER_SIZE bytes.
    static std::vector<std::uint8_t> receiveFormat(const j1939::Message& p_whole);
    static constexpr std::size_t HEADER_SIZE = 6;

    // A message of the send format with more than 8 data bytes, as the transport protocol sends it:
    // the whole message, and whether it goes as a BAM (destination 255, or bit 7 of the priority byte
    // set) rather than by RTS/CTS. None for a message that fits one frame or has no full header.
    struct Transport {
        j1939::Message whole;
        bool broadcast{false};
    };
    static std::optional<Transport> transportOf(const Message& p_message);
    // The largest message of the send format: the header and the transport protocol's 1785 bytes.
    static constexpr std::size_t MAX_SEND_SIZE = 6 + j1939::MAX_TRANSPORT_SIZE;
};

} // namespace velkorrp
