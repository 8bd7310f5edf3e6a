#include "ReadLayout.h"

namespace rphost {

std::optional<ReadMessage> splitRead(std::span<const std::uint8_t> p_message, Echo p_echo) {
    const std::size_t front = STAMP_SIZE + (p_echo == Echo::On ? 1 : 0);
    if (p_message.size() < front) {
        return std::nullopt;
    }
    ReadMessage message;
    message.stamp = stampOf(p_message);
    message.sentByThisClient = p_echo == Echo::On && p_message[STAMP_SIZE] == ECHO_SENT;
    message.body = p_message.subspan(front);
    return message;
}

Bytes bodyOf(std::span<const std::uint8_t> p_message, Echo p_echo) {
    const std::optional<ReadMessage> message = splitRead(p_message, p_echo);
    return message ? Bytes(message->body.begin(), message->body.end()) : Bytes{};
}

std::uint32_t stampOf(std::span<const std::uint8_t> p_message) {
    return std::uint32_t{p_message[0]} << 24 | std::uint32_t{p_message[1]} << 16 |
           std::uint32_t{p_message[2]} << 8 | p_message[3];
}

std::optional<J1939Message> toJ1939Message(std::span<const std::uint8_t> p_body) {
    if (p_body.size() < J1939_HEADER_SIZE || p_body.size() > J1939_HEADER_SIZE + MAX_J1939_DATA) {
        return std::nullopt;
    }
    J1939Message message;
    message.pgn = p_body[0] | std::uint32_t{p_body[1]} << 8 | std::uint32_t{p_body[2] & 3U} << 16;
    message.priority = static_cast<std::uint8_t>(p_body[3] & 7U);
    message.source = p_body[4];
    message.destination = p_body[5];
    message.data.assign(p_body.begin() + J1939_HEADER_SIZE, p_body.end());
    return message;
}

std::optional<J1939Message> readJ1939(std::span<const std::uint8_t> p_message, Echo p_echo) {
    const std::optional<ReadMessage> message = splitRead(p_message, p_echo);
    if (!message) {
        return std::nullopt;
    }
    return toJ1939Message(message->body);
}

std::optional<Iso15765Message> toIso15765Message(std::span<const std::uint8_t> p_body) {
    if (p_body.size() < ISO15765_HEADER_SIZE || p_body.size() > ISO15765_HEADER_SIZE + MAX_ISO15765_DATA ||
        p_body[0] > static_cast<std::uint8_t>(Iso15765Indication::ReceiveError)) {
        return std::nullopt;
    }
    Iso15765Message message;
    message.indication = static_cast<Iso15765Indication>(p_body[0]);
    message.type = p_body[1];
    message.identifier = std::uint32_t{p_body[2]} << 24 | std::uint32_t{p_body[3]} << 16 |
                         std::uint32_t{p_body[4]} << 8 | p_body[5];
    message.extendedAddress = p_body[6];
    message.data.assign(p_body.begin() + ISO15765_HEADER_SIZE, p_body.end());
    const std::size_t size = message.data.size();
    switch (message.indication) {
    case Iso15765Indication::Message:
        return size == 0 ? std::nullopt : std::optional(message);
    case Iso15765Indication::FirstFrame:
        return size == 2 ? std::optional(message) : std::nullopt;
    case Iso15765Indication::Confirmation:
    case Iso15765Indication::ReceiveError:
        break;
    }
    return size == 1 ? std::optional(message) : std::nullopt;
}

} // namespace rphost
