#pragma once

// What the ISO-TP machines' tests share: frames written out byte by byte as ISO 15765-2 lays them out,
// the tester and engine addresses of 29-bit normal fixed addressing, and a made-up clock.

#include "adapter/iso15765/Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace velkorrp::iso15765 {

inline void PrintTo(const Frame& p_frame, std::ostream* p_out) {
    *p_out << std::hex << p_frame.identifier << " [";
    for (std::uint8_t byte : p_frame.data()) {
        *p_out << " " << int{byte};
    }
    *p_out << " ]" << std::dec;
}

inline void PrintTo(const Address& p_address, std::ostream* p_out) {
    *p_out << std::hex << p_address.identifier;
    if (p_address.extended) {
        *p_out << "/" << int{p_address.extension};
    }
    *p_out << std::dec;
}

inline void PrintTo(const Outgoing& p_outgoing, std::ostream* p_out) {
    PrintTo(p_outgoing.frame, p_out);
    *p_out << " of transfer " << p_outgoing.transfer;
}

} // namespace velkorrp::iso15765

namespace isotptest {

using namespace velkorrp::iso15765;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr std::uint8_t TESTER = 0xF1;
constexpr std::uint8_t ENGINE = 0x00;
// 0x18DA00F1: tester to engine; 0x18DAF100: engine to tester.
inline const Address TO_ENGINE{physicalIdentifier(ENGINE, TESTER)};
inline const Address FROM_ENGINE{physicalIdentifier(TESTER, ENGINE)};

inline Frame frame(std::uint32_t p_identifier, std::initializer_list<std::uint8_t> p_data) {
    const Bytes data(p_data);
    return Frame::make(p_identifier, data);
}

inline Bytes counting(std::size_t p_size) {
    Bytes bytes(p_size);
    for (std::size_t i = 0; i < p_size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// The consecutive frame p_index (1-based) of p_message after a first frame of six bytes, as a sender
// writes it, padded with 0xCC.
inline Frame consecutive(std::uint32_t p_identifier, std::size_t p_index, const Bytes& p_message) {
    Bytes data{static_cast<std::uint8_t>(0x20 | (p_index & 0x0F))};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t at = 6 + (p_index - 1) * 7 + i;
        data.push_back(at < p_message.size() ? p_message[at] : 0xCC);
    }
    return Frame::make(p_identifier, data);
}

// The first frame of p_message, normal addressing.
inline Frame first(std::uint32_t p_identifier, const Bytes& p_message) {
    const std::size_t size = p_message.size();
    Bytes data{static_cast<std::uint8_t>(0x10 | (size >> 8)), static_cast<std::uint8_t>(size)};
    data.insert(data.end(), p_message.begin(), p_message.begin() + 6);
    return Frame::make(p_identifier, data);
}

// The start of every made-up time line; its absolute value means nothing.
inline const TimePoint START = TimePoint{} + std::chrono::hours(1);

} // namespace isotptest
