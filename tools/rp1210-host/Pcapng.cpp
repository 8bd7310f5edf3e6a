#include "Pcapng.h"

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

void put16(Bytes& aOut, std::uint16_t aValue) {
    aOut.push_back(static_cast<std::uint8_t>(aValue));
    aOut.push_back(static_cast<std::uint8_t>(aValue >> 8));
}

void put32(Bytes& aOut, std::uint32_t aValue) {
    put16(aOut, static_cast<std::uint16_t>(aValue));
    put16(aOut, static_cast<std::uint16_t>(aValue >> 16));
}

void padTo4(Bytes& aOut) {
    while (aOut.size() % 4 != 0) {
        aOut.push_back(0);
    }
}

// Type, length, aBody (padded), length.
Bytes block(std::uint32_t aType, Bytes aBody) {
    padTo4(aBody);
    const auto length = static_cast<std::uint32_t>(aBody.size() + 12);
    Bytes out;
    out.reserve(length);
    put32(out, aType);
    put32(out, length);
    out.insert(out.end(), aBody.begin(), aBody.end());
    put32(out, length);
    return out;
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

Bytes interfaceDescription(LinkType aLinkType, const std::string& aName) {
    Bytes body;
    put16(body, static_cast<std::uint16_t>(aLinkType));
    put16(body, 0);
    put32(body, 0); // no snapshot limit
    put16(body, OPTION_IF_NAME);
    put16(body, static_cast<std::uint16_t>(aName.size()));
    body.insert(body.end(), aName.begin(), aName.end());
    padTo4(body);
    put16(body, OPTION_END);
    put16(body, 0);
    return block(INTERFACE_DESCRIPTION, std::move(body));
}

Bytes enhancedPacket(std::uint32_t aInterface, std::int64_t aMicroseconds, std::span<const std::uint8_t> aData) {
    const auto time = static_cast<std::uint64_t>(aMicroseconds);
    const auto length = static_cast<std::uint32_t>(aData.size());
    Bytes body;
    body.reserve(20 + aData.size() + 3);
    put32(body, aInterface);
    put32(body, static_cast<std::uint32_t>(time >> 32));
    put32(body, static_cast<std::uint32_t>(time));
    put32(body, length);
    put32(body, length);
    body.insert(body.end(), aData.begin(), aData.end());
    return block(ENHANCED_PACKET, std::move(body));
}

std::optional<LinkType> linkTypeOf(Family aFamily) {
    switch (aFamily) {
    case Family::J1939:
    case Family::Can:
        return LinkType::SocketCan;
    case Family::J1708:
        return LinkType::User0;
    case Family::Plain:
        break;
    }
    return std::nullopt;
}

std::uint8_t j1708Checksum(std::span<const std::uint8_t> aMidAndData) {
    unsigned sum = 0;
    for (const std::uint8_t byte : aMidAndData) {
        sum += byte;
    }
    return static_cast<std::uint8_t>(0x100U - (sum & 0xFFU));
}

std::optional<Bytes> packetOf(Family aFamily, std::span<const std::uint8_t> aBody) {
    if (aFamily == Family::J1708) {
        if (aBody.empty()) {
            return std::nullopt;
        }
        Bytes packet(aBody.begin(), aBody.end());
        packet.push_back(j1708Checksum(aBody));
        return packet;
    }
    if (!carriesCanFrames(aFamily)) {
        return std::nullopt;
    }
    const std::optional<CanFrame> frame = toFrame(aFamily, aBody);
    if (!frame || frame->data.size() > MAX_CAN_DATA) {
        return std::nullopt;
    }
    Bytes packet;
    const std::uint32_t id = frame->extended ? (frame->id | SOCKETCAN_EXTENDED) : frame->id;
    for (const int shift : {24, 16, 8, 0}) {
        packet.push_back(static_cast<std::uint8_t>(id >> shift));
    }
    packet.insert(packet.end(), {static_cast<std::uint8_t>(frame->data.size()), 0, 0, 0});
    packet.insert(packet.end(), frame->data.begin(), frame->data.end());
    return packet;
}

} // namespace rphost::pcapng
