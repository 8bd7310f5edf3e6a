#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkorrp {

// A protocol name as a host gives it to RP1210_ClientConnect: the ProtocolString of a configured
// protocol, alone or followed by a colon and parameters in RP1210's grammar, "Key=Value" items
// separated by commas, in any order, each at most once:
//
//   Baud=Auto, Baud=<kbit/s>, Baud=<bit/s>   the rate of the protocol's bus: for J1939 "250", "250000"
//   Channel=1                                the cable has one channel per bus
//
// "J1939", "J1939:Baud=250", "J1939:Baud=Auto,Channel=1" and "CAN:Channel=1,Baud=250000" all name the
// same bus. Keys and "Auto" are matched without regard to letter case; nothing else is allowed (no
// blanks, no empty items, no other keys): a name the cable cannot serve as written is refused.
struct ProtocolName {
    std::string base;       // the text before the colon; the whole name without one
    std::string parameters; // the text after the colon
    bool hasParameters = false;
};

// Names longer than this are refused unread: no ProtocolString is that long (a value of the
// configuration is at most 79 characters).
inline constexpr std::size_t MAX_PROTOCOL_NAME = 255;

// Splits p_name at its first colon; none for null or a name longer than MAX_PROTOCOL_NAME (read no
// further than that, so a name without its terminating zero cannot make it read on).
std::optional<ProtocolName> splitProtocolName(const char* p_name);

// Checks p_parameters (the text after the colon) for p_protocol, whose bus runs at p_bitRate (0: a
// protocol the cable does not serve). None when the cable serves them; otherwise a sentence that says
// what the cable has.
std::optional<std::string> parameterFailure(std::string_view p_parameters, std::string_view p_protocol,
                                            std::int32_t p_bitRate);

} // namespace velkorrp
