#include "adapter/framers/CanFramer.h"

#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/filters/FilterSet.h"

#include <algorithm>
#include <array>

namespace velkorrp {

namespace {
constexpr std::size_t HEADER_SIZE = 5;
constexpr std::uint8_t EXTENDED_IDENTIFIER = 1;
} // namespace

CanFramer::CanFramer() : Framer(CABLE_FRAME) {}

bool CanFramer::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    const std::vector<std::uint8_t>& b = p_message.data();
    // The cable carries 29-bit identifiers only.
    if (b.size() < HEADER_SIZE || b[0] != EXTENDED_IDENTIFIER) {
        return false;
    }
    const std::uint32_t identifier =
        ((std::uint32_t{b[1]} << 24) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 8) | b[4]) &
        0x1FFFFFFFu;
    return writeCablePayload(identifier, std::span<const std::uint8_t>(b).subspan(HEADER_SIZE), p_out);
}

Decoded CanFramer::decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) {
    if (p_in.size() < CABLE_PAYLOAD_SIZE) {
        return {};
    }
    const std::uint32_t identifier = readCableIdentifier(p_in);
    const std::array<std::uint8_t, HEADER_SIZE> header{
        EXTENDED_IDENTIFIER,
        static_cast<std::uint8_t>(identifier >> 24),
        static_cast<std::uint8_t>(identifier >> 16),
        static_cast<std::uint8_t>(identifier >> 8),
        static_cast<std::uint8_t>(identifier),
    };
    if (!p_filters.passesFilters(header)) {
        return {};
    }
    // A count beyond the data present (or beyond 8) is cut to what the payload holds.
    const std::size_t count =
        std::min({std::size_t{p_in[4]}, p_in.size() - CABLE_HEADER_SIZE, CABLE_MAX_DATA});
    std::vector<std::uint8_t>& data = p_message.data();
    data.insert(data.end(), header.begin(), header.end());
    const auto first = p_in.begin() + CABLE_HEADER_SIZE;
    data.insert(data.end(), first, first + static_cast<std::ptrdiff_t>(count));
    return {true, LinkAction::None};
}

} // namespace velkorrp
