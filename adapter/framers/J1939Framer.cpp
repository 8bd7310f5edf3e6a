#include "adapter/framers/J1939Framer.h"

#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/filters/FilterSet.h"

#include <array>
#include <span>

namespace velkorrp {

namespace {
constexpr std::uint8_t FIRST_PDU2_FORMAT = 240;
constexpr std::uint8_t GLOBAL_ADDRESS = 0xFF;
constexpr std::uint8_t BROADCAST_FLAG = 0x80;
} // namespace

J1939Framer::J1939Framer() : Framer(CABLE_FRAME) {}

bool J1939Framer::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    const std::vector<std::uint8_t>& b = p_message.data();
    if (b.size() < HEADER_SIZE) {
        return false;
    }
    const std::uint8_t pduFormat = b[1];
    const std::uint8_t pduSpecific = pduFormat >= FIRST_PDU2_FORMAT ? b[0] : b[5];
    // Identifier: priority (bits 28-26), data pages (25-24), PF (23-16), PS (15-8), source (7-0).
    // The sum is kept to 29 bits, so priorities above 7 lose their upper bits.
    const std::uint32_t identifier =
        ((std::uint32_t{b[3]} << 26) + (std::uint32_t{b[2]} << 24) + (std::uint32_t{pduFormat} << 16) +
         (std::uint32_t{pduSpecific} << 8) + b[4]) &
        0x1FFFFFFFu;
    return writeCablePayload(identifier, std::span<const std::uint8_t>(b).subspan(HEADER_SIZE), p_out);
}

Decoded J1939Framer::decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) {
    if (p_in.size() < CABLE_PAYLOAD_SIZE) {
        return {};
    }
    const std::uint32_t identifier = readCableIdentifier(p_in);
    const auto pduFormat = static_cast<std::uint8_t>(identifier >> 16);
    const auto pduSpecific = static_cast<std::uint8_t>(identifier >> 8);
    const bool pdu2 = pduFormat >= FIRST_PDU2_FORMAT;
    const std::array<std::uint8_t, HEADER_SIZE> header{
        pdu2 ? pduSpecific : std::uint8_t{0},
        pduFormat,
        static_cast<std::uint8_t>((identifier >> 24) & 3),
        static_cast<std::uint8_t>(identifier >> 26),
        static_cast<std::uint8_t>(identifier),
        pdu2 ? GLOBAL_ADDRESS : pduSpecific,
    };
    if (!p_filters.passesFilters(header)) {
        return {};
    }
    std::vector<std::uint8_t>& data = p_message.data();
    data.insert(data.end(), header.begin(), header.end());
    // The count byte is not read: the client always gets the eight data bytes of the layout. Bytes a
    // longer typed frame carries beyond them are no part of a J1939 message and are left out.
    const auto first = p_in.begin() + CABLE_HEADER_SIZE;
    data.insert(data.end(), first, first + CABLE_MAX_DATA);
    return {true, LinkAction::None};
}

std::vector<std::uint8_t> J1939Framer::receiveFormat(const j1939::Message& p_whole) {
    std::vector<std::uint8_t> bytes{
        static_cast<std::uint8_t>(p_whole.pgn),
        static_cast<std::uint8_t>(p_whole.pgn >> 8),
        static_cast<std::uint8_t>((p_whole.pgn >> 16) & 3),
        p_whole.priority,
        p_whole.source,
        p_whole.destination,
    };
    bytes.reserve(HEADER_SIZE + p_whole.data.size());
    bytes.insert(bytes.end(), p_whole.data.begin(), p_whole.data.end());
    return bytes;
}

std::optional<J1939Framer::Transport> J1939Framer::transportOf(const Message& p_message) {
    const std::vector<std::uint8_t>& b = p_message.data();
    if (b.size() <= HEADER_SIZE + CABLE_MAX_DATA || b.size() > MAX_SEND_SIZE) {
        return std::nullopt;
    }
    Transport transport;
    transport.whole.pgn = j1939::readPgn(std::span<const std::uint8_t>(b).first(3));
    if (j1939::isPdu1(transport.whole.pgn)) {
        transport.whole.pgn &= 0x3FF00; // the destination stands in the PDU specific byte
    }
    transport.whole.priority = static_cast<std::uint8_t>(b[3] & 7);
    transport.whole.source = b[4];
    transport.whole.destination = b[5];
    transport.whole.data.assign(b.begin() + HEADER_SIZE, b.end());
    transport.broadcast = b[5] == GLOBAL_ADDRESS || (b[3] & BROADCAST_FLAG) != 0;
    return transport;
}

} // namespace velkorrp
