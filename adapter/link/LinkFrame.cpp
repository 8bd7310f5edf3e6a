#include "adapter/link/LinkFrame.h"

namespace velkorrp {

namespace {

constexpr std::uint8_t SEVEN_BITS = 0x7F;

std::uint8_t topBit(std::uint8_t p_byte) {
    return static_cast<std::uint8_t>(p_byte >> 7);
}

} // namespace

bool LinkFrame::packPayload(std::span<const std::uint8_t> p_payload, std::vector<std::uint8_t>& p_packed) {
    p_packed.clear();
    if (p_payload.empty()) {
        return false;
    }
    const std::size_t length = p_payload.size();
    const std::size_t groups = groupCount(length);
    p_packed.resize(groups + length);

    // The first group serves the r = L mod 7 leading bytes (all seven when r is 0), later groups seven each.
    const std::size_t remainder = length % 7;
    std::size_t next = 0;
    for (std::size_t group = 0; group < groups; ++group) {
        const std::size_t run = (group == 0 && remainder != 0) ? remainder : 7;
        unsigned bits = 0;
        for (std::size_t i = 0; i < run; ++i, ++next) {
            bits = (bits << 1) | topBit(p_payload[next]);
            p_packed[groups + next] = static_cast<std::uint8_t>(p_payload[next] & SEVEN_BITS);
        }
        p_packed[group] = static_cast<std::uint8_t>(bits);
    }
    return true;
}

bool LinkFrame::unpackPayload(std::size_t p_groupCount, std::span<const std::uint8_t> p_bytes,
                              std::vector<std::uint8_t>& p_payload) {
    p_payload.clear();
    if (p_groupCount == 0 || p_bytes.size() < p_groupCount) {
        return false;
    }
    const std::span<const std::uint8_t> groups = p_bytes.first(p_groupCount);
    const std::span<const std::uint8_t> data = p_bytes.subspan(p_groupCount);
    const std::size_t count = data.size();
    const std::size_t remainder = count % 7;
    // The group bytes must not describe more data than there is: r + 7 (G - 1) bytes when r > 0, 7 G else.
    const std::size_t described = remainder != 0 ? remainder + 7 * (p_groupCount - 1) : 7 * p_groupCount;
    if (count < described) {
        return false;
    }

    p_payload.assign(data.begin(), data.end());
    std::size_t next = 0;
    std::size_t group = 0;
    // A short first run takes its bits from the low r bits of the first group byte, highest first.
    if (remainder != 0) {
        unsigned bits = static_cast<unsigned>(groups[0]) << (8 - remainder);
        for (std::size_t i = 0; i < remainder; ++i, ++next, bits <<= 1) {
            p_payload[next] = static_cast<std::uint8_t>((p_payload[next] & SEVEN_BITS) | (bits & 0x80));
        }
        group = 1;
    }
    // Each further group byte serves a run of seven from its bits 6 down to 0. Data beyond the runs
    // the groups cover keeps bit 7 clear.
    for (; group < p_groupCount; ++group) {
        unsigned bits = static_cast<unsigned>(groups[group]) << 1;
        for (std::size_t i = 0; i < 7 && next < count; ++i, ++next, bits <<= 1) {
            p_payload[next] = static_cast<std::uint8_t>((p_payload[next] & SEVEN_BITS) | (bits & 0x80));
        }
    }
    return true;
}

std::vector<std::uint8_t> LinkFrame::buildFrame(std::uint8_t p_type,
                                                std::span<const std::uint8_t> p_payload) {
    std::vector<std::uint8_t> frame;
    const std::size_t length = p_payload.size();
    if (length == 0 || length > MAX_PAYLOAD_LENGTH || p_type > MAX_FRAME_TYPE ||
        (p_type == CABLE_FRAME && length != FIXED_PAYLOAD_LENGTH)) {
        return frame;
    }
    if (p_type == CABLE_FRAME) {
        packPayload(p_payload, frame);
        // The first group byte holds six bits only; bit 7 makes it the start byte.
        frame[0] = static_cast<std::uint8_t>((frame[0] | START_BIT) & ~0x40U);
        return frame;
    }
    frame.reserve(2 + groupCount(length) + length);
    const unsigned lengthBit7 = static_cast<unsigned>(length >> 7) & 1U;
    frame.push_back(
        static_cast<std::uint8_t>(TYPED_START | (static_cast<unsigned>(p_type) << 1) | lengthBit7));
    frame.push_back(static_cast<std::uint8_t>(length & SEVEN_BITS));
    std::vector<std::uint8_t> packed;
    packPayload(p_payload, packed);
    frame.insert(frame.end(), packed.begin(), packed.end());
    return frame;
}

} // namespace velkorrp
