#pragma once

// J1939's numbers for the transport protocol (J1939-21) and address claiming (J1939-81), as the
// simulator's engine and the tests and benches that play a device on the bus write them. They stay
// apart from the library's own (adapter/j1939/Frame.h) on purpose: a number wrong on one side shows up
// against the other.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace cablesim::j1939numbers {

inline constexpr std::uint32_t PGN_ACKNOWLEDGEMENT = 0xE800;
inline constexpr std::uint32_t PGN_REQUEST = 0xEA00;
inline constexpr std::uint32_t PGN_TP_DT = 0xEB00;
inline constexpr std::uint32_t PGN_TP_CM = 0xEC00;
inline constexpr std::uint32_t PGN_ADDRESS_CLAIMED = 0xEE00;
inline constexpr std::uint32_t PGN_PROPRIETARY_A = 0xEF00;
inline constexpr std::uint8_t GLOBAL = 0xFF;
inline constexpr std::uint8_t NULL_ADDRESS = 0xFE;
// TP.CM's control byte, and the reasons an abort gives.
inline constexpr std::uint8_t RTS = 0x10, CTS = 0x11, END_OF_MESSAGE = 0x13, BAM = 0x20, ABORT = 0xFF;
inline constexpr std::uint8_t ABORT_BUSY = 2, ABORT_TIMEOUT = 3, ABORT_SEQUENCE = 7, ABORT_UNSPECIFIED = 0xFF;
// The largest transport: 255 packets of 7 bytes.
inline constexpr std::size_t MAX_SIZE = 1785;
// A claim is the claimer's after this long without a contest; the transport's timeouts.
inline constexpr std::chrono::milliseconds CLAIM_WAIT{250};
inline constexpr std::chrono::milliseconds T1{750}, T2{1250}, T3{1250}, T4{1050};

} // namespace cablesim::j1939numbers
