#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The J1939 network layer's plain types: one CAN frame as J1939 sees it, one whole message (a frame's
// data or a transport's reassembled bytes) and what the state machines of this folder ask their caller
// to do. Nothing here knows the cable, the link or the clients: the machines take frames and the time
// they arrived, and give back frames to write, messages to deliver and outcomes.
namespace velkorrp::j1939 {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Parameter groups and addresses the machines deal in. A PGN is 18 bits: extended data page (bit 17),
// data page (bit 16), PDU format (15-8) and PDU specific (7-0); for a PDU format below 240 (PDU1) the
// PDU specific byte of the group number is 0 and the frame's destination stands in its place.
inline constexpr std::uint32_t PGN_REQUEST = 0xEA00;
inline constexpr std::uint32_t PGN_TP_DT = 0xEB00;
inline constexpr std::uint32_t PGN_TP_CM = 0xEC00;
inline constexpr std::uint32_t PGN_ADDRESS_CLAIMED = 0xEE00;
inline constexpr std::uint8_t GLOBAL_ADDRESS = 255;
inline constexpr std::uint8_t NULL_ADDRESS = 254;
inline constexpr std::uint8_t HIGHEST_CLAIMABLE_ADDRESS = 253;
inline constexpr std::uint8_t FIRST_PDU2_FORMAT = 240;
inline constexpr std::size_t FRAME_DATA_SIZE = 8;
// The transport protocol's bounds: 7 data bytes a packet, at most 255 packets.
inline constexpr std::size_t PACKET_DATA_SIZE = 7;
inline constexpr std::size_t MAX_PACKETS = 255;
inline constexpr std::size_t MAX_TRANSPORT_SIZE = 1785;
inline constexpr std::size_t MIN_TRANSPORT_SIZE = FRAME_DATA_SIZE + 1;
// Priority of the connection-management frames that answer a transport (CTS, acknowledgement, abort).
inline constexpr std::uint8_t TRANSPORT_PRIORITY = 7;

// True for a group number whose frames carry a destination (PDU format below 240).
constexpr bool isPdu1(std::uint32_t p_pgn) { return ((p_pgn >> 8) & 0xFF) < FIRST_PDU2_FORMAT; }

// One CAN frame with a 29-bit identifier, taken apart. pgn is the group number with the PDU specific
// byte cleared for PDU1 groups; destination is then the frame's destination, and 255 for PDU2.
struct Frame {
    std::uint8_t priority{6};
    std::uint32_t pgn{0};
    std::uint8_t source{NULL_ADDRESS};
    std::uint8_t destination{GLOBAL_ADDRESS};
    std::uint8_t length{0};
    std::array<std::uint8_t, FRAME_DATA_SIZE> bytes{};

    // A frame of at most eight bytes of p_data (the rest is cut off).
    static Frame make(std::uint8_t p_priority, std::uint32_t p_pgn, std::uint8_t p_source,
                      std::uint8_t p_destination, std::span<const std::uint8_t> p_data);
    // The frame of a 29-bit identifier; higher bits are ignored.
    static Frame fromIdentifier(std::uint32_t p_identifier, std::span<const std::uint8_t> p_data);
    std::uint32_t identifier() const;
    std::span<const std::uint8_t> data() const { return {bytes.data(), length}; }

    bool operator==(const Frame&) const = default;
};

// A whole message: a transport's reassembled bytes (up to 1785) with the header of the TP.CM frame that
// announced it, or a single frame's data. time: when its last packet arrived.
struct Message {
    std::uint8_t priority{6};
    std::uint32_t pgn{0};
    std::uint8_t source{NULL_ADDRESS};
    std::uint8_t destination{GLOBAL_ADDRESS};
    std::vector<std::uint8_t> data;
    TimePoint time{};

    bool operator==(const Message&) const = default;
};

// Reasons of a TP.Conn_Abort (byte 1), as J1939-21 numbers them.
enum class AbortReason : std::uint8_t {
    AlreadyInSession = 1,
    NoResources = 2,
    Timeout = 3,
    CtsDuringTransfer = 4,
    RetransmitLimit = 5,
    UnexpectedPacket = 6,
    BadSequence = 7,
    DuplicateSequence = 8,
    TooLarge = 9,
    Unspecified = 255,
};

// What an abort reason (J1939-21) means, in a few words: "a timeout occurred"; reasons the standard
// does not name read as "an unspecified reason".
const char* abortReasonText(std::uint8_t p_reason);

// The end of a transport that this side sends. Completed: a BAM's last packet was handed over, or the
// receiver acknowledged the whole message. Aborted: the receiver aborted (reason is its reason).
// TimedOut: no answer in time (we sent the abort). Cancelled: the caller gave it up.
enum class TransferResult { Completed, Aborted, TimedOut, Cancelled };
using TransferId = std::uint64_t;
struct TransferOutcome {
    TransferId id{0};
    TransferResult result{TransferResult::Completed};
    AbortReason reason{AbortReason::Unspecified};
    bool operator==(const TransferOutcome&) const = default;
};

// The end of an address claim: the address is ours (the 250 ms passed uncontested or defended), or
// lost to a lower NAME (we sent Cannot Claim). A claimed address can be lost later.
enum class ClaimResult { Claimed, Lost };
using HolderId = std::uint32_t;
struct ClaimOutcome {
    HolderId holder{0};
    std::uint8_t address{0};
    ClaimResult result{ClaimResult::Claimed};
    bool operator==(const ClaimOutcome&) const = default;
};

// What a call into a machine asks of its caller, in order: frames to write, messages to deliver to the
// clients, transfers and claims that came to an end.
struct Actions {
    std::vector<Frame> send;
    std::vector<Message> deliver;
    std::vector<TransferOutcome> transfers;
    std::vector<ClaimOutcome> claims;

    bool empty() const { return send.empty() && deliver.empty() && transfers.empty() && claims.empty(); }
    void append(Actions&& p_other);
};

// The connection-management frame (TP.CM) with the given control byte, bytes 1 to 4 and the group
// number of the transported message in bytes 5 to 7.
Frame connectionFrame(std::uint8_t p_priority, std::uint8_t p_source, std::uint8_t p_destination,
                      std::uint8_t p_control, std::array<std::uint8_t, 4> p_fields, std::uint32_t p_pgn);
// Bytes 5 to 7 of a TP.CM frame, or of a Request (bytes 0 to 2 there).
std::uint32_t readPgn(std::span<const std::uint8_t> p_three);
// TP.CM control bytes.
inline constexpr std::uint8_t CM_RTS = 0x10;
inline constexpr std::uint8_t CM_CTS = 0x11;
inline constexpr std::uint8_t CM_EOM_ACK = 0x13;
inline constexpr std::uint8_t CM_BAM = 0x20;
inline constexpr std::uint8_t CM_ABORT = 0xFF;

} // namespace velkorrp::j1939
