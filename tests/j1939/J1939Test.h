#pragma once

// What the J1939 machines' tests share: frames written out byte by byte as J1939-21 and -81 lay them
// out, and a made-up clock.

#include "adapter/j1939/Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace velkorrp::j1939 {

inline void PrintTo(const Frame& p_frame, std::ostream* p_out) {
    *p_out << "prio " << int{p_frame.priority} << " pgn " << std::hex << p_frame.pgn << " " << int{p_frame.source}
           << "->" << int{p_frame.destination} << " [";
    for (std::uint8_t byte : p_frame.data()) {
        *p_out << " " << int{byte};
    }
    *p_out << " ]" << std::dec;
}

} // namespace velkorrp::j1939

namespace j1939test {

using namespace velkorrp::j1939;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

inline Frame frame(std::uint8_t p_priority, std::uint32_t p_pgn, std::uint8_t p_source, std::uint8_t p_destination,
                   std::initializer_list<std::uint8_t> p_data) {
    const Bytes data(p_data);
    return Frame::make(p_priority, p_pgn, p_source, p_destination, data);
}

// TP.CM and TP.DT frames as a sender or receiver on the bus writes them (PGN 0xEC00, 0xEB00).
inline Frame cm(std::uint8_t p_source, std::uint8_t p_destination, std::initializer_list<std::uint8_t> p_data,
                std::uint8_t p_priority = 7) {
    return frame(p_priority, 0xEC00, p_source, p_destination, p_data);
}
inline Frame dt(std::uint8_t p_source, std::uint8_t p_destination, std::uint8_t p_sequence, const Bytes& p_message,
                std::uint8_t p_priority = 7) {
    Bytes data{p_sequence};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t at = (p_sequence - 1u) * 7u + i;
        data.push_back(at < p_message.size() ? p_message[at] : 0xFF);
    }
    return Frame::make(p_priority, 0xEB00, p_source, p_destination, data);
}

inline Bytes counting(std::size_t p_size) {
    Bytes bytes(p_size);
    for (std::size_t i = 0; i < p_size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// The start of every made-up time line; its absolute value means nothing.
inline const TimePoint START = TimePoint{} + std::chrono::hours(1);

} // namespace j1939test
