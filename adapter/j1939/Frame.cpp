#include "adapter/j1939/Frame.h"

#include <algorithm>
#include <iterator>

namespace velkorrp::j1939 {

Frame Frame::make(std::uint8_t p_priority, std::uint32_t p_pgn, std::uint8_t p_source, std::uint8_t p_destination,
                  std::span<const std::uint8_t> p_data) {
    Frame frame;
    frame.priority = static_cast<std::uint8_t>(p_priority & 7);
    frame.pgn = p_pgn & 0x3FFFF;
    if (isPdu1(frame.pgn)) {
        frame.pgn &= 0x3FF00;
        frame.destination = p_destination;
    } else {
        frame.destination = GLOBAL_ADDRESS;
    }
    frame.source = p_source;
    frame.length = static_cast<std::uint8_t>(std::min(p_data.size(), FRAME_DATA_SIZE));
    std::copy_n(p_data.begin(), frame.length, frame.bytes.begin());
    return frame;
}

Frame Frame::fromIdentifier(std::uint32_t p_identifier, std::span<const std::uint8_t> p_data) {
    const std::uint32_t pgn = (p_identifier >> 8) & 0x3FFFF;
    return make(static_cast<std::uint8_t>((p_identifier >> 26) & 7), pgn, static_cast<std::uint8_t>(p_identifier),
                static_cast<std::uint8_t>(pgn), p_data);
}

std::uint32_t Frame::identifier() const {
    const std::uint32_t group = isPdu1(pgn) ? ((pgn & 0x3FF00) | destination) : pgn;
    return (std::uint32_t{priority & 7u} << 26) | ((group & 0x3FFFF) << 8) | source;
}

void Actions::append(Actions&& p_other) {
    const auto move = [](auto& p_to, auto& p_from) {
        p_to.insert(p_to.end(), std::make_move_iterator(p_from.begin()), std::make_move_iterator(p_from.end()));
    };
    move(send, p_other.send);
    move(deliver, p_other.deliver);
    move(transfers, p_other.transfers);
    move(claims, p_other.claims);
}

Frame connectionFrame(std::uint8_t p_priority, std::uint8_t p_source, std::uint8_t p_destination,
                      std::uint8_t p_control, std::array<std::uint8_t, 4> p_fields, std::uint32_t p_pgn) {
    const std::array<std::uint8_t, FRAME_DATA_SIZE> data{p_control,
                                                         p_fields[0],
                                                         p_fields[1],
                                                         p_fields[2],
                                                         p_fields[3],
                                                         static_cast<std::uint8_t>(p_pgn),
                                                         static_cast<std::uint8_t>(p_pgn >> 8),
                                                         static_cast<std::uint8_t>(p_pgn >> 16)};
    return Frame::make(p_priority, PGN_TP_CM, p_source, p_destination, data);
}

std::uint32_t readPgn(std::span<const std::uint8_t> p_three) {
    if (p_three.size() < 3) {
        return 0;
    }
    return std::uint32_t{p_three[0]} | (std::uint32_t{p_three[1]} << 8) | (std::uint32_t{p_three[2] & 3u} << 16);
}

const char* abortReasonText(std::uint8_t p_reason) {
    switch (static_cast<AbortReason>(p_reason)) {
    case AbortReason::AlreadyInSession:
        return "the receiver is in another session already";
    case AbortReason::NoResources:
        return "its resources were needed for another task";
    case AbortReason::Timeout:
        return "a timeout occurred";
    case AbortReason::CtsDuringTransfer:
        return "a CTS came while data were being sent";
    case AbortReason::RetransmitLimit:
        return "the retransmit limit was reached";
    case AbortReason::UnexpectedPacket:
        return "an unexpected data packet came";
    case AbortReason::BadSequence:
        return "a packet had a bad sequence number";
    case AbortReason::DuplicateSequence:
        return "a packet's sequence number came twice";
    case AbortReason::TooLarge:
        return "the message is larger than 1785 bytes";
    case AbortReason::Unspecified:
        break;
    }
    return "an unspecified reason";
}

} // namespace velkorrp::j1939
