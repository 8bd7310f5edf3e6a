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

} // namespace rphost
