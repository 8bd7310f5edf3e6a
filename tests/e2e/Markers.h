#pragma once

// Numbered frames that tests send through the library both ways, and the checks that they arrived
// whole and in order; also what a test needs to see the library's own threads and descriptors.
//
// From the cable, read by a client (after the 4-byte timestamp):
//   J1939  frame type 0, identifier 0x18FEF100, 8 data bytes: n (4 bytes, most significant first),
//          5A A5 3C C3  ->  F1 FE 00 06 00 FF  n3 n2 n1 n0 5A A5 3C C3
//   J1708  frame type 1: MID 150, A5, n (4 bytes), checksum  ->  96 A5 n3 n2 n1 n0
// From a J1939 client to the cable: PGN 0xEF00 to 0x21 from 0xF9, priority 6, data n, 5A A5 3C C3,
// which the cable receives as a 13-byte type-0 payload with the data in bytes 5 to 12.

#include "CableSimulator.h"
#include "ReadLayout.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace e2e {

namespace markers {

using Bytes = std::vector<std::uint8_t>;

inline const Bytes SIGNATURE{0x5A, 0xA5, 0x3C, 0xC3};
inline constexpr std::uint32_t J1939_PGN = 0xFEF1;
inline constexpr std::uint8_t J1939_PRIORITY = 6;
inline constexpr std::uint8_t J1939_SOURCE = 0x00;
inline constexpr std::uint8_t J1708_MID = 150;
inline constexpr std::uint8_t J1708_MARK = 0xA5;

inline Bytes number(std::uint32_t p_n) {
    return {static_cast<std::uint8_t>(p_n >> 24), static_cast<std::uint8_t>(p_n >> 16),
            static_cast<std::uint8_t>(p_n >> 8), static_cast<std::uint8_t>(p_n)};
}

inline std::uint32_t numberAt(std::span<const std::uint8_t> p_bytes, std::size_t p_at) {
    return std::uint32_t{p_bytes[p_at]} << 24 | std::uint32_t{p_bytes[p_at + 1]} << 16 |
           std::uint32_t{p_bytes[p_at + 2]} << 8 | p_bytes[p_at + 3];
}

// How the cable carries marker n to a client of one protocol, and how the client reads it.
struct FromCable {
    const char* protocol;
    std::uint8_t frameType;
    Bytes (*payload)(std::uint32_t p_n);
    // The marker's number, when p_message (as read, timestamp first) is a whole marker.
    std::optional<std::uint32_t> (*read)(const Bytes& p_message);
};

inline Bytes j1939Payload(std::uint32_t p_n) {
    Bytes payload{0xC7, 0xFA, 0xF1, 0x00, 8};
    const Bytes n = number(p_n);
    payload.insert(payload.end(), n.begin(), n.end());
    payload.insert(payload.end(), SIGNATURE.begin(), SIGNATURE.end());
    return payload;
}

inline std::optional<std::uint32_t> j1939Read(const Bytes& p_message) {
    const std::optional<rphost::J1939Message> message = rphost::readJ1939(p_message);
    if (!message || message->pgn != J1939_PGN || message->priority != J1939_PRIORITY ||
        message->source != J1939_SOURCE || message->destination != 0xFF || message->data.size() != 8 ||
        !std::equal(SIGNATURE.begin(), SIGNATURE.end(), message->data.begin() + 4)) {
        return std::nullopt;
    }
    return numberAt(message->data, 0);
}

inline Bytes j1708Payload(std::uint32_t p_n) {
    Bytes payload{J1708_MID, J1708_MARK};
    const Bytes n = number(p_n);
    payload.insert(payload.end(), n.begin(), n.end());
    unsigned sum = 0;
    for (const std::uint8_t byte : payload) {
        sum += byte;
    }
    payload.push_back(static_cast<std::uint8_t>(0U - sum));
    return payload;
}

inline std::optional<std::uint32_t> j1708Read(const Bytes& p_message) {
    const std::optional<rphost::ReadMessage> message = rphost::splitRead(p_message);
    if (!message || message->body.size() != 6 || message->body[0] != J1708_MID || message->body[1] != J1708_MARK) {
        return std::nullopt;
    }
    return numberAt(message->body, 2);
}

inline const FromCable J1939{"J1939", 0, &j1939Payload, &j1939Read};
inline const FromCable J1708{"J1708", 1, &j1708Payload, &j1708Read};

// The numbers of the whole markers among p_messages, in the order read.
inline std::vector<std::uint32_t> numbers(const FromCable& p_kind, const std::vector<Bytes>& p_messages) {
    std::vector<std::uint32_t> found;
    for (const Bytes& message : p_messages) {
        if (const std::optional<std::uint32_t> n = p_kind.read(message)) {
            found.push_back(*n);
        }
    }
    return found;
}

// True when p_numbers holds p_first .. p_first + p_count - 1 in order, each once, and nothing else
// from that range (other numbers may stand between them).
inline bool hasRun(const std::vector<std::uint32_t>& p_numbers, std::uint32_t p_first,
                   std::uint32_t p_count) {
    std::uint32_t next = p_first;
    for (const std::uint32_t n : p_numbers) {
        if (n >= p_first && n < p_first + p_count) {
            if (n != next) {
                return false;
            }
            ++next;
        }
    }
    return next == p_first + p_count;
}

// What a J1939 client sends as marker n.
inline Bytes j1939Message(std::uint32_t p_n) {
    Bytes message{0x00, 0xEF, 0x00, 6, 0xF9, 0x21};
    const Bytes n = number(p_n);
    message.insert(message.end(), n.begin(), n.end());
    message.insert(message.end(), SIGNATURE.begin(), SIGNATURE.end());
    return message;
}

// The number of a client's marker as the cable received it (a type-0 payload).
inline std::optional<std::uint32_t> sentNumber(std::uint8_t p_type, const Bytes& p_payload) {
    if (p_type != 0 || p_payload.size() != 13 || p_payload[4] != 8 ||
        !std::equal(SIGNATURE.begin(), SIGNATURE.end(), p_payload.begin() + 9)) {
        return std::nullopt;
    }
    return numberAt(p_payload, 5);
}

// The numbers of a client's markers among the frames the cable received, in order.
inline std::vector<std::uint32_t> sentNumbers(const std::vector<cablesim::ReceivedFrame>& p_frames) {
    std::vector<std::uint32_t> found;
    for (const cablesim::ReceivedFrame& frame : p_frames) {
        if (const std::optional<std::uint32_t> n = sentNumber(frame.type, frame.payload)) {
            found.push_back(*n);
        }
    }
    return found;
}

} // namespace markers

} // namespace e2e
