/*
 * Converts between the client's J1708 format and the bytes on the bus, adding or checking the
 * checksum as the mode asks. The public encode and decode read the mode once and pass it on, so a
 * concurrent mode change cannot split a call.
 */
#include "adapter/J1708Protocol.h"

#include <numeric>

namespace velkorrp {

namespace {
constexpr std::size_t MIN_CHECKED_SIZE = 2;
}

J1708Protocol::J1708Protocol() : Protocol(J1708_FRAME_TYPE) {}

// The bytes 128 and 254 sum to 382, or 126 modulo 256, giving 130. Adding that byte brings the sum
// to 0 modulo 256, which is what decodeWithMode tests.
std::uint8_t J1708Protocol::checksum(std::span<const std::uint8_t> p_bytes) {
    const auto sum = std::accumulate(p_bytes.begin(), p_bytes.end(), 0u);
    return static_cast<std::uint8_t>(0u - sum);
}

void J1708Protocol::encodeWithMode(const Message& p_message, std::vector<std::uint8_t>& p_out,
                                   std::int32_t p_mode) {
    const std::vector<std::uint8_t>& data = p_message.data();
    if (data.size() > 1) {
        p_out.insert(p_out.end(), data.begin() + 1, data.end());
    }
    if (p_mode == CHECKSUM_ON) {
        // Covers everything in p_out, so the caller must pass it in empty.
        p_out.push_back(checksum(p_out));
    }
}

bool J1708Protocol::decodeWithMode(std::span<const std::uint8_t> p_in, Message& p_message,
                                   std::int32_t p_mode) const {
    // The filters see the payload as received, checksum included.
    if (!passesFilters(p_in)) {
        return false;
    }
    std::vector<std::uint8_t>& data = p_message.data();
    if (p_mode == CHECKSUM_ON) {
        // The size test also keeps out an empty payload, whose checksum is 0 and which has no last
        // byte to strip.
        if (p_in.size() < MIN_CHECKED_SIZE || checksum(p_in) != 0) {
            return false;
        }
        data.insert(data.end(), p_in.begin(), p_in.end() - 1);
    } else {
        data.insert(data.end(), p_in.begin(), p_in.end());
    }
    return true;
}

bool J1708Protocol::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    encodeWithMode(p_message, p_out, checksumMode());
    return true;
}

bool J1708Protocol::decode(std::span<const std::uint8_t> p_in, Message& p_message) {
    return decodeWithMode(p_in, p_message, checksumMode());
}

void J1708Protocol::prepareEcho(Message& p_message) {
    // The priority never went on the bus, so the echo leaves it out too.
    std::vector<std::uint8_t>& data = p_message.data();
    if (!data.empty()) {
        data.erase(data.begin());
    }
    Protocol::prepareEcho(p_message);
}

void J1708Protocol::setChecksumMode(std::int32_t p_mode) {
    m_checksumMode = p_mode;
}

} // namespace velkorrp
