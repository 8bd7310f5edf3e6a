#pragma once

#include "VelkorRP.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The ISO15765 protocol's client formats (VelkorRP.h gives them to hosts), in one place for the
// framer, its filter and the network:
//
//   send:  type  id3 id2 id1 id0  ext  data (1 to 4095 bytes)
//   read:  [time 4] [echo] indication  type  id3 id2 id1 id0  ext  ...
//
// Worked example: a tester's request 22 F1 90 to the engine, 29-bit normal fixed addressing:
//   send  01 18 DA 00 F1 00 22 F1 90
//   read  00 00 12 34  00  01 18 DA 00 F1 00 22 F1 90    (time 0x1234, an actual message)
namespace velkorrp::iso15765format {

inline constexpr std::size_t SEND_HEADER_SIZE = 6;
// The read format's header without the time stamp and echo byte: indication, then the send header.
inline constexpr std::size_t READ_HEADER_SIZE = 1 + SEND_HEADER_SIZE;
// What filters judge: the type, the identifier and the extended address, after the indication.
inline constexpr std::size_t KEY_OFFSET = 1;
inline constexpr std::size_t KEY_SIZE = SEND_HEADER_SIZE;

// The message types whose frames open with an extended address byte.
constexpr bool hasExtendedAddress(std::uint8_t p_type) {
    return p_type == STANDARD_CAN_ISO15765_EXTENDED || p_type == EXTENDED_CAN_ISO15765_EXTENDED ||
           p_type == STANDARD_MIXED_CAN_ISO15765;
}
// The message types with an 11-bit identifier, which the cable does not carry.
constexpr bool isStandardIdentifier(std::uint8_t p_type) {
    return p_type == STANDARD_CAN || p_type == STANDARD_CAN_ISO15765_EXTENDED || p_type == STANDARD_MIXED_CAN_ISO15765;
}

constexpr std::uint32_t readIdentifier(std::span<const std::uint8_t> p_bytes) {
    return (std::uint32_t{p_bytes[0]} << 24) | (std::uint32_t{p_bytes[1]} << 16) | (std::uint32_t{p_bytes[2]} << 8) |
           p_bytes[3];
}

// The read format (without time stamp) of p_indication for a message of 29-bit identifier
// p_identifier, extended address p_extension when p_extended, and the bytes that follow the header.
inline std::vector<std::uint8_t> readFormat(std::uint8_t p_indication, std::uint32_t p_identifier, bool p_extended,
                                            std::uint8_t p_extension, std::span<const std::uint8_t> p_rest) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(READ_HEADER_SIZE + p_rest.size());
    bytes.push_back(p_indication);
    bytes.push_back(p_extended ? std::uint8_t{EXTENDED_CAN_ISO15765_EXTENDED} : std::uint8_t{EXTENDED_CAN});
    bytes.push_back(static_cast<std::uint8_t>(p_identifier >> 24));
    bytes.push_back(static_cast<std::uint8_t>(p_identifier >> 16));
    bytes.push_back(static_cast<std::uint8_t>(p_identifier >> 8));
    bytes.push_back(static_cast<std::uint8_t>(p_identifier));
    bytes.push_back(p_extended ? p_extension : std::uint8_t{0});
    bytes.insert(bytes.end(), p_rest.begin(), p_rest.end());
    return bytes;
}

} // namespace velkorrp::iso15765format
