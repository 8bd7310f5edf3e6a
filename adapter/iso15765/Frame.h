#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The ISO 15765-2 (ISO-TP) network layer's plain types: one classic CAN frame, the address a session
// runs on, whole messages and what the two state machines of this folder (Receiver, Sender) ask their
// caller to do. Nothing here knows the cable, the link or the clients: the machines take frames and the
// time they arrived, and give back frames to write, messages to deliver, indications and outcomes.
//
// Frames (N_PDUs), after the extended address byte when there is one; classic CAN, eight bytes at most:
//
//   single frame (SF)       0L d1 .. dL          L = 1..7 (1..6 with an extended address)
//   first frame (FF)        1H LL d1 .. d6       length 0xHLL = 8..4095 (7..4095 extended), 8 bytes
//   consecutive frame (CF)  2S d.. (up to 7)     S = sequence number: 1 after the FF, then 2 .. 15, 0, 1 ..
//   flow control (FC)       3F BS ST             F: 0 continue to send, 1 wait, 2 overflow;
//                                                BS: frames per block (0: all); ST: STmin
//
// Worked example (normal fixed addressing, tester 0xF1 to engine 0x00, 10 bytes 01..0A, padded):
//   18DA00F1  10 0A 01 02 03 04 05 06       FF: 10 bytes, the first six
//   18DAF100  30 00 00 CC CC CC CC CC       FC: continue, no blocks, no separation
//   18DA00F1  21 07 08 09 0A CC CC CC       CF 1: the last four
namespace velkorrp::iso15765 {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

inline constexpr std::size_t FRAME_SIZE = 8;
// The 12-bit length of a first frame; the escape to 32-bit lengths is for CAN FD, not taken here.
inline constexpr std::size_t MAX_MESSAGE_SIZE = 4095;

// 29-bit normal fixed addressing, physical: priority 6, PDU format 0xDA, target, source.
constexpr std::uint32_t physicalIdentifier(std::uint8_t p_target, std::uint8_t p_source) {
    return 0x18DA0000u | (std::uint32_t{p_target} << 8) | p_source;
}

// N_PCI types (high nibble of the first byte after the address) and flow statuses.
inline constexpr std::uint8_t PCI_SINGLE = 0x0;
inline constexpr std::uint8_t PCI_FIRST = 0x1;
inline constexpr std::uint8_t PCI_CONSECUTIVE = 0x2;
inline constexpr std::uint8_t PCI_FLOW = 0x3;
inline constexpr std::uint8_t FLOW_CONTINUE = 0x0;
inline constexpr std::uint8_t FLOW_WAIT = 0x1;
inline constexpr std::uint8_t FLOW_OVERFLOW = 0x2;

// Where a session's frames go or come from: a 29-bit identifier, and with extended addressing the
// address byte that opens every frame's data.
struct Address {
    std::uint32_t identifier{0};
    bool extended{false};
    std::uint8_t extension{0};

    std::size_t offset() const { return extended ? 1 : 0; }
    // The same address with the address byte cleared when it is not extended, as the machines key it.
    Address normalized() const {
        return {identifier & 0x1FFFFFFFu, extended, extended ? extension : std::uint8_t{0}};
    }
    auto operator<=>(const Address&) const = default;
};

// The most data a single frame carries (7, 6 with an extended address); a longer message is segmented.
constexpr std::size_t singleFrameCapacity(bool p_extended) {
    return p_extended ? 6 : 7;
}

// One classic CAN frame with a 29-bit identifier.
struct Frame {
    std::uint32_t identifier{0};
    std::uint8_t length{0};
    std::array<std::uint8_t, FRAME_SIZE> bytes{};

    // A frame of at most eight bytes of p_data (the rest is cut off); identifier bits above 29 are dropped.
    static Frame make(std::uint32_t p_identifier, std::span<const std::uint8_t> p_data);
    std::span<const std::uint8_t> data() const { return {bytes.data(), length}; }

    bool operator==(const Frame&) const = default;
};

// How the machines fill the frames they write. Padded (the default), every frame is eight bytes, the
// unused ones set to fill, 0xCC by default: its bits 11001100 never make five equal bits in a row, so
// padding adds no stuff bits to the frame (0x55 would do the same; 0x00 and 0xFF add the most). The
// caller may choose another, as a vehicle maker asks. Not padded, a frame is as long as what it
// carries (a flow control three bytes). Frames received may be either.
struct Padding {
    bool enabled{true};
    std::uint8_t fill{0xCC};
};

// A frame to p_to: the extended address byte when there is one, then p_body, padded as p_padding says.
Frame makeFrame(const Address& p_to, std::span<const std::uint8_t> p_body, const Padding& p_padding);

// The separation time a flow control's STmin byte asks for: 0x00-0x7F milliseconds, 0xF1-0xF9 100 to
// 900 microseconds; a reserved value (0x80-0xF0, 0xFA-0xFF) is taken as the longest, 127 ms, as
// ISO 15765-2 tells a sender to.
std::chrono::microseconds separationTime(std::uint8_t p_stMin);
inline constexpr std::chrono::milliseconds LONGEST_SEPARATION{127};

// A whole message: a single frame's data, or a segmented message reassembled, exactly as long as its
// first frame announced. time: when its last frame arrived.
struct Message {
    Address from;
    std::vector<std::uint8_t> data;
    TimePoint time{};
    bool operator==(const Message&) const = default;
};

// A first frame was answered and a message of size bytes is on its way from `from`; it ends later in a
// Message or a ReceiveError of the same address.
struct FirstFrame {
    Address from;
    std::size_t size{0};
    TimePoint time{};
    bool operator==(const FirstFrame&) const = default;
};

// Why a reception ended without its message. TimedOut: N_Cr passed without the next consecutive
// frame. WrongSequence: a consecutive frame with another sequence number than the next (lost, repeated
// or out of order). Interrupted: the sender began anew (a single or first frame) in mid-message.
// TooLarge: a first frame announced more than this side takes (answered with overflow). NoRoom: every
// session was taken (answered with overflow).
enum class ReceiveFailure { TimedOut, WrongSequence, Interrupted, TooLarge, NoRoom };
struct ReceiveError {
    Address from;
    ReceiveFailure reason{ReceiveFailure::TimedOut};
    bool operator==(const ReceiveError&) const = default;
};

// The end of a message this side sends. Completed: its last frame was written. Failed, with the
// reason: WriteFailed (the caller reported a frame not written), WriteTimedOut (N_As: a frame not
// reported written in time), FlowTimedOut (N_Bs: no flow control in time), Overflow (the receiver
// has no room), WaitLimit (more wait frames in a row than allowed), InvalidFlowStatus (a flow status
// ISO 15765-2 reserves). Cancelled: the caller gave it up.
enum class TransferResult { Completed, Failed, Cancelled };
enum class TransmitFailure {
    None,
    WriteFailed,
    WriteTimedOut,
    FlowTimedOut,
    Overflow,
    WaitLimit,
    InvalidFlowStatus
};
using TransferId = std::uint64_t;
struct TransferOutcome {
    TransferId id{0};
    TransferResult result{TransferResult::Completed};
    TransmitFailure reason{TransmitFailure::None};
    bool operator==(const TransferOutcome&) const = default;
};

// A frame to write, with the transfer it belongs to: the caller reports its write with
// Sender::written(transfer, ...). 0: a receiver's flow control, which needs no report.
struct Outgoing {
    Frame frame;
    TransferId transfer{0};
    bool operator==(const Outgoing&) const = default;
};

// What a call into a machine asks of its caller: frames to write (in order), messages to deliver,
// first frames answered, receptions that failed, transfers that ended.
struct Actions {
    std::vector<Outgoing> send;
    std::vector<Message> deliver;
    std::vector<FirstFrame> firstFrames;
    std::vector<ReceiveError> errors;
    std::vector<TransferOutcome> transfers;

    bool empty() const {
        return send.empty() && deliver.empty() && firstFrames.empty() && errors.empty() && transfers.empty();
    }
    void append(Actions&& p_other);
};

} // namespace velkorrp::iso15765
