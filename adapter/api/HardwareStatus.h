#pragma once

#include "adapter/link/Cable.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace velkorrp {

// RP1210C's hardware status, as RP1210_GetHardwareStatus writes it: 18 bytes.
//
//   byte  0      the device: bit 0 the cable is located and answers; bit 1 it is internal (never:
//                the cable is external)
//   byte  1      clients connected to the cable
//   bytes 2, 3   J1939: status, clients       status: bit 0 active (a client runs the bus and the
//   bytes 4, 5   J1708: status, clients               cable is located), bit 1 traffic in the last
//   bytes 6, 7   CAN:   status, clients               second, bit 2 bus off (J1939 and CAN; the
//                                                     cable reports no bus-off state, so never)
//   bytes 8, 9   J1850: not carried, 0
//   bytes 10, 11 ALDL:  status, clients (in RP1210C's room for other protocols, bytes 10 to 15)
//   bytes 12-15  0
//   bytes 16, 17 ISO 15765: status, clients
//
// RP1210A's status is the first 16 bytes. Example: one J1939 client of an answering cable, traffic
// on the bus: 01 01 03 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00.
class HardwareStatus {
public:
    static constexpr std::size_t SIZE = 18;
    // The RP1210A part: the least a host may give.
    static constexpr std::size_t SHORT_SIZE = 16;

    // Writes p_status into p_buffer: the layout's first bytes as far as the buffer goes, zeros after
    // them. False (nothing written) for a buffer shorter than SHORT_SIZE.
    static bool write(const Cable::Status& p_status, std::span<std::uint8_t> p_buffer);
};

} // namespace velkorrp
