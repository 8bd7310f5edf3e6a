#include "Pcapng.h"

#include "adapter/iso15765/Sender.h"

namespace rphost::pcapng {

namespace {

constexpr std::uint32_t SECTION_HEADER = 0x0A0D0D0A;
constexpr std::uint32_t INTERFACE_DESCRIPTION = 1;
constexpr std::uint32_t ENHANCED_PACKET = 6;
constexpr std::uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr std::uint16_t OPTION_END = 0;
constexpr std::uint16_t OPTION_IF_NAME = 2;
constexpr std::uint32_t SOCKETCAN_EXTENDED = 0x80000000U;
constexpr std::size_t MAX_CAN_DATA = 8;

void put16(Bytes& p_out, std::uint16_t p_value) {
    p_out.push_back(static_cast<std::uint8_t>(p_value));
    p_out.push_back(static_cast<std::uint8_t>(p_value >> 8));
}

void put32(Bytes& p_out, std::uint32_t p_value) {
    put16(p_out, static_cast<std::uint16_t>(p_value));
    put16(p_out, static_cast<std::uint16_t>(p_value >> 16));
}

void padTo4(Bytes& p_out) {
    while (p_out.size() % 4 != 0) {
        p_out.push_back(0);
    }
}

// Type, length, p_body (padded), length.
Bytes block(std::uint32_t p_type, Bytes p_body) {
    padTo4(p_body);
    const auto length = static_cast<std::uint32_t>(p_body.size() + 12);
    Bytes out;
    out.reserve(length);
    put32(out, p_type);
    put32(out, length);
    out.insert(out.end(), p_body.begin(), p_body.end());
    put32(out, length);
    return out;
}

// A Linux struct can_frame as LINKTYPE_CAN_SOCKETCAN carries it (the layout above).
Bytes socketCanPacket(std::uint32_t p_id, bool p_extended, std::span<const std::uint8_t> p_data) {
    Bytes packet;
    const std::uint32_t id = p_extended ? (p_id | SOCKETCAN_EXTENDED) : p_id;
    for (const int shift : {24, 16, 8, 0}) {
        packet.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    packet.insert(packet.end(), {static_cast<std::uint8_t>(p_data.size()), 0, 0, 0});
    packet.insert(packet.end(), p_data.begin(), p_data.end());
    return packet;
}

} // namespace

Bytes sectionHeader() {
    Bytes body;
    put32(body, BYTE_ORDER_MAGIC);
    put16(body, 1); // version 1.0
    put16(body, 0);
    put32(body, 0xFFFFFFFFU); // section length unknown: written as it goes
    put32(body, 0xFFFFFFFFU);
    return block(SECTION_HEADER, std::move(body));
}

Bytes interfaceDescription(LinkType p_linkType, const std::string& p_name) {
    Bytes body;
    put16(body, static_cast<std::uint16_t>(p_linkType));
    put16(body, 0);
    put32(body, 0); // no snapshot limit
    put16(body, OPTION_IF_NAME);
    put16(body, static_cast<std::uint16_t>(p_name.size()));
    body.insert(body.end(), p_name.begin(), p_name.end());
    padTo4(body);
    put16(body, OPTION_END);
    put16(body, 0);
    return block(INTERFACE_DESCRIPTION, std::move(body));
}

Bytes enhancedPacket(std::uint32_t p_interface, std::int64_t p_microseconds,
                     std::span<const std::uint8_t> p_data) {
    const auto time = static_cast<std::uint64_t>(p_microseconds);
    const auto length = static_cast<std::uint32_t>(p_data.size());
    Bytes body;
    body.reserve(20 + p_data.size() + 3);
    put32(body, p_interface);
    put32(body, static_cast<std::uint32_t>(time >> 32));
    put32(body, static_cast<std::uint32_t>(time));
    put32(body, length);
    put32(body, length);
    body.insert(body.end(), p_data.begin(), p_data.end());
    return block(ENHANCED_PACKET, std::move(body));
}

std::optional<LinkType> linkTypeOf(Family p_family) {
    switch (p_family) {
    case Family::J1939:
    case Family::Can:
    case Family::Iso15765:
        return LinkType::SocketCan;
    case Family::J1708:
        return LinkType::User0;
    case Family::Plain:
        break;
    }
    return std::nullopt;
}

std::uint8_t j1708Checksum(std::span<const std::uint8_t> p_midAndData) {
    unsigned sum = 0;
    for (const std::uint8_t byte : p_midAndData) {
        sum += byte;
    }
    return static_cast<std::uint8_t>(0x100U - (sum & 0xFFU));
}

std::optional<Bytes> packetOf(Family p_family, std::span<const std::uint8_t> p_body) {
    if (p_family == Family::J1708) {
        if (p_body.empty()) {
            return std::nullopt;
        }
        Bytes packet(p_body.begin(), p_body.end());
        packet.push_back(j1708Checksum(p_body));
        return packet;
    }
    if (!carriesCanFrames(p_family)) {
        return std::nullopt;
    }
    const std::optional<CanFrame> frame = toFrame(p_family, p_body);
    if (!frame || frame->data.size() > MAX_CAN_DATA) {
        return std::nullopt;
    }
    return socketCanPacket(frame->id, frame->extended, frame->data);
}

std::vector<Bytes> iso15765Packets(const Iso15765Message& p_message) {
    if (p_message.indication != Iso15765Indication::Message || p_message.data.empty() ||
        p_message.data.size() > MAX_ISO15765_DATA) {
        return {};
    }
    namespace isotp = velkorrp::iso15765;
    // The library's sender, run to its end: every frame reported written at once, and after the first
    // frame one flow control that lets the rest go without blocks or separation.
    const isotp::Address to{p_message.identifier & EXTENDED_ID_MASK, p_message.extended(), p_message.extendedAddress};
    const isotp::Address flowFrom{to.identifier ^ 1U, to.extended, to.extension};
    const isotp::TimePoint now{};
    isotp::Sender sender(1);
    isotp::Sender::Started started = sender.start(to, flowFrom, p_message.data, now);
    std::vector<Bytes> packets;
    isotp::Actions actions = std::move(started.actions);
    while (started.id && actions.transfers.empty()) {
        if (actions.send.empty()) {
            const std::uint8_t continueToSend[] = {isotp::PCI_FLOW << 4 | isotp::FLOW_CONTINUE, 0, 0};
            actions = sender.onFrame(isotp::makeFrame(flowFrom, continueToSend, isotp::Padding{}), now);
            if (actions.send.empty()) {
                break; // no frame came of it: nothing more will
            }
            continue;
        }
        const isotp::Frame frame = actions.send.front().frame;
        packets.push_back(socketCanPacket(frame.identifier, true, frame.data()));
        actions = sender.written(*started.id, true, now);
    }
    return packets;
}

} // namespace rphost::pcapng
