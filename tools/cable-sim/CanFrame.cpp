#include "CanFrame.h"

#include <algorithm>

namespace cablesim {

namespace {
constexpr std::uint8_t PDU2_FIRST = 240;
constexpr std::size_t MAX_DATA = 8;
} // namespace

std::uint32_t CanFrame::pgn() const {
    const std::uint32_t page = (id >> 8) & 0x3FF00U;
    return pduFormat() >= PDU2_FIRST ? (page | pduSpecific()) : page;
}

std::uint8_t CanFrame::destination() const {
    return pduFormat() >= PDU2_FIRST ? 0xFF : pduSpecific();
}

CanFrame CanFrame::j1939(std::uint8_t p_priority, std::uint32_t p_pgn, std::uint8_t p_source,
                         std::uint8_t p_destination, Bytes p_data) {
    std::uint32_t group = p_pgn & 0x3FFFFU;
    if (((group >> 8) & 0xFFU) < PDU2_FIRST) {
        group = (group & 0x3FF00U) | p_destination;
    }
    return CanFrame{(static_cast<std::uint32_t>(p_priority & 7U) << 26) | (group << 8) | p_source,
                    std::move(p_data)};
}

Bytes CanFrame::toPayload() const {
    const std::size_t count = std::min(data.size(), MAX_DATA);
    // Sized once: the whole payload, data padded with 0xFF.
    Bytes out(CABLE_PAYLOAD_SIZE, 0xFF);
    out[0] = static_cast<std::uint8_t>((id >> 21) & 0xFFU);
    out[1] = static_cast<std::uint8_t>((((id >> 18) & 7U) << 5) | 0x18U | ((id >> 16) & 3U));
    out[2] = static_cast<std::uint8_t>((id >> 8) & 0xFFU);
    out[3] = static_cast<std::uint8_t>(id & 0xFFU);
    out[4] = static_cast<std::uint8_t>(count);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count), out.begin() + 5);
    return out;
}

std::optional<CanFrame> CanFrame::fromPayload(const Bytes& p_payload) {
    if (p_payload.size() != CABLE_PAYLOAD_SIZE) {
        return std::nullopt;
    }
    CanFrame frame;
    frame.id = (static_cast<std::uint32_t>(p_payload[0]) << 21) |
               (static_cast<std::uint32_t>((p_payload[1] >> 5) & 7U) << 18) |
               (static_cast<std::uint32_t>(p_payload[1] & 3U) << 16) |
               (static_cast<std::uint32_t>(p_payload[2]) << 8) | p_payload[3];
    const std::size_t count = std::min<std::size_t>(p_payload[4], MAX_DATA);
    frame.data.assign(p_payload.begin() + 5, p_payload.begin() + 5 + static_cast<std::ptrdiff_t>(count));
    return frame;
}

} // namespace cablesim
