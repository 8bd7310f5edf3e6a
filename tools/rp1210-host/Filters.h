#pragma once

// Filters as can-utils and python-can write them, and the RP1210 filter commands that carry them to a
// library.
//
// A filter ID:MASK passes a frame when (frame id AND MASK) equals (ID AND MASK); written with more
// than three digits in ID it passes 29-bit frames only, with three or fewer 11-bit frames only
// (candump's reading): 18FEF100:1FFFFFFF passes 18FEF100 alone, 00000021:000000FF every frame from
// source address 0x21, 123:7FF the 11-bit frame 123.
//
// The library's filters cannot say everything a mask can: a J1939 filter (command 4) compares whole
// fields (priority, PGN, source, destination). So the commands below make the library pass at least
// what the filters pass, and the tools check every frame against the filters themselves:
//   - no filter                 -> command 3 (pass everything)
//   - J1939 protocol            -> command 17 (discard everything), then command 4 with one 7-byte
//                                  entry per filter, each comparing the fields the mask covers whole;
//                                  a filter that covers no field whole passes everything (command 3)
//   - CAN protocols             -> command 17, then command 5 with one 9-byte entry per filter (two for
//                                  a filter that passes both kinds of identifier); exact
//   - J1708 (MIDs)              -> command 17, then command 7 with the MIDs; exact
//   - ISO15765                  -> command 17, then command 9 with two 11-byte entries per 29-bit filter
//                                  (message types 1 and 3, so that extended addressing passes too; the
//                                  extended address not compared); exact. 11-bit filters pass nothing:
//                                  the cable carries 29-bit ISO-TP only.
//                                  18DAF100:1FFFFFFF -> 01 1F FF FF FF 00 18 DA F1 00 00
//                                                       03 1F FF FF FF 00 18 DA F1 00 00
// Examples (J1939 entries: flags, PGN least significant byte first, priority, source, destination):
//   18FEF100:1FFFFFFF  -> 07 F1 FE 00 06 00 00   (PGN, priority, source)
//   00000021:000000FF  -> 04 00 00 00 00 21 00   (source)
//   18EA2100:03FFFF00  -> 09 00 EA 00 00 00 21   (PGN EA00, destination 21)

#include "Formats.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace rphost {

struct IdFilter {
    std::uint32_t id = 0;
    std::uint32_t mask = 0;
    std::optional<bool> extended; // empty: both kinds of identifier

    bool matches(const CanFrame& p_frame) const;
};

// "ID:MASK" in hexadecimal; nothing when malformed.
std::optional<IdFilter> parseFilter(std::string_view p_text);
// True when no filter is given or one of them passes the frame.
bool passes(const std::vector<IdFilter>& p_filters, const CanFrame& p_frame);

struct FilterCommand {
    short number = 0;
    Bytes data;

    bool operator==(const FilterCommand&) const = default;
};

// The commands, in order, for a client of p_family (J1939 or CAN) to pass at least what p_filters pass.
std::vector<FilterCommand> filterCommands(Family p_family, const std::vector<IdFilter>& p_filters);
// The commands for an ISO15765 client to pass exactly the messages whose identifiers p_filters pass.
std::vector<FilterCommand> iso15765FilterCommands(const std::vector<IdFilter>& p_filters);

// An ISO15765 client's flow-control entry (command 34): first frames from `incoming` are answered on
// `outgoing` with this block size and STmin, and messages sent to `outgoing` take their flow controls
// from `incoming`. Normal or normal fixed addressing (message type 1); the client's own STmin when
// sending: what the receiver asks (0xFFFF).
//   18DAF100,18DA00F1 -> 01 18 DA F1 00 00 18 DA 00 F1 00 00 00 FF FF
struct FlowEntry {
    std::uint32_t incoming = 0;
    std::uint32_t outgoing = 0;
    std::uint8_t blockSize = 0;
    std::uint8_t stMin = 0;

    bool operator==(const FlowEntry&) const = default;
};
// The entry the tools set when none is given: the engine 00 answering the tester F1 in normal fixed
// addressing (18DAF100 in, 18DA00F1 out).
inline constexpr FlowEntry DEFAULT_FLOW_ENTRY{0x18DAF100, 0x18DA00F1, 0, 0};
// "IN,OUT" or "IN,OUT,BS,STMIN": identifiers of up to 29 bits, block size and STmin bytes, all in
// hexadecimal; nothing for anything else.
std::optional<FlowEntry> parseFlowEntry(std::string_view p_text);
// Command 34 with these entries, in order.
FilterCommand flowControlCommand(const std::vector<FlowEntry>& p_entries);

// The commands for a J1708 client to pass exactly the messages of these MIDs (all when none).
std::vector<FilterCommand> midFilterCommands(const Bytes& p_mids);

} // namespace rphost
