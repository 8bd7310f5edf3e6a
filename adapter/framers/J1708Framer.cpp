#include "adapter/framers/J1708Framer.h"

#include "adapter/framers/filters/FilterSet.h"

#include <numeric>

namespace velkorrp {

namespace {
constexpr std::size_t MIN_CHECKED_SIZE = 2;
}

J1708Framer::J1708Framer() : Framer(J1708_FRAME) {}

std::uint8_t J1708Framer::checksum(std::span<const std::uint8_t> p_bytes) {
    const auto sum = std::accumulate(p_bytes.begin(), p_bytes.end(), 0u);
    return static_cast<std::uint8_t>(0u - sum);
}

void J1708Framer::encodeWith(const Message& p_message, std::vector<std::uint8_t>& p_out, bool p_checksum) {
    const std::vector<std::uint8_t>& data = p_message.data();
    if (data.size() > 1) {
        p_out.insert(p_out.end(), data.begin() + 1, data.end());
    }
    if (p_checksum) {
        p_out.push_back(checksum(p_out));
    }
}

bool J1708Framer::decodeWith(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message,
                             bool p_checksum) {
    // The filters see the payload as received, checksum included.
    if (!p_filters.passesFilters(p_in)) {
        return false;
    }
    std::vector<std::uint8_t>& data = p_message.data();
    if (p_checksum) {
        if (p_in.size() < MIN_CHECKED_SIZE || checksum(p_in) != 0) {
            return false;
        }
        data.insert(data.end(), p_in.begin(), p_in.end() - 1);
    } else {
        data.insert(data.end(), p_in.begin(), p_in.end());
    }
    return true;
}

bool J1708Framer::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    encodeWith(p_message, p_out, checksumHandling());
    return true;
}

Decoded J1708Framer::decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) {
    return {decodeWith(p_in, p_filters, p_message, checksumHandling()), LinkAction::None};
}

void J1708Framer::prepareEcho(Message& p_message) {
    // The priority never went on the bus, so the echo leaves it out too.
    std::vector<std::uint8_t>& data = p_message.data();
    if (!data.empty()) {
        data.erase(data.begin());
    }
    Framer::prepareEcho(p_message);
}

void J1708Framer::setChecksumHandling(bool p_on) {
    m_checksumHandling = p_on;
}

} // namespace velkorrp
