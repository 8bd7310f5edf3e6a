#include "adapter/framers/CableIdentifier.h"

namespace velkorrp {

namespace {
constexpr std::uint8_t SEND_MARK = 0x18;
constexpr std::uint8_t PADDING = 0xFF;
} // namespace

bool writeCablePayload(std::uint32_t p_identifier, std::span<const std::uint8_t> p_data,
                       std::vector<std::uint8_t>& p_out) {
    if (p_data.size() > CABLE_MAX_DATA) {
        return false;
    }
    p_out.push_back(static_cast<std::uint8_t>(p_identifier >> 21));
    p_out.push_back(static_cast<std::uint8_t>((((p_identifier >> 18) & 7) << 5) | SEND_MARK |
                                              ((p_identifier >> 16) & 3)));
    p_out.push_back(static_cast<std::uint8_t>(p_identifier >> 8));
    p_out.push_back(static_cast<std::uint8_t>(p_identifier));
    p_out.push_back(static_cast<std::uint8_t>(p_data.size()));
    p_out.insert(p_out.end(), p_data.begin(), p_data.end());
    p_out.insert(p_out.end(), CABLE_MAX_DATA - p_data.size(), PADDING);
    return true;
}

std::uint32_t readCableIdentifier(std::span<const std::uint8_t> p_payload) {
    return (std::uint32_t{p_payload[0]} << 21) | (std::uint32_t{(p_payload[1] >> 5) & 7u} << 18) |
           (std::uint32_t{p_payload[1] & 3u} << 16) | (std::uint32_t{p_payload[2]} << 8) | p_payload[3];
}

} // namespace velkorrp
