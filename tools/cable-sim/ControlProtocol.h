#pragma once

// The text protocol of velkor-cable-sim --serve: a test in another process (a Windows test under
// Wine) makes simulated cables and drives them as an in-process test drives a CableSimulator.
//
// One command a line, words separated by blanks; one answer a line, "ok" with its values or
// "error" with a reason. Bytes are written as hexadecimal digits without blanks, "-" when empty.
// A cable is named by the number "new" answered; every command after the number is one of
// CableSimulator's operations under a short name.
//
//   new 0 com40                 -> ok 1 com40    an unpaced cable, linked as com40 in the link folder
//   new 1 auto                  -> ok 2 com41    paced, linked under the first free comN from com40
//   new 0 - 0102000005          -> ok 3 -        no link; the version bytes it reports
//   1 port                      -> ok /dev/pts/9
//   1 now                       -> ok 5210       microseconds since "new", the clock of "frames"
//   1 send-frame 1 80f0         -> ok            a type-1 frame, payload 80 F0
//   1 wait-link-mode 2 3000     -> ok 1          1: the mode came within 3000 ms, 0: it did not
//   1 frames 0                  -> ok 2          then two lines, one per recorded frame:
//   1f 0002 fe02000002 125000                      type, payload, wire, microseconds since "new"
//   1f 0000 fe02000000 125230
//   1 wait-frames 2 1000        -> ok 2          until the record holds other than 2 frames
//   1 replay-j1939 j1939-truck-traffic.log -> ok 1200   a recording in the simulator's data folder
//   1 module ecu                -> ok            the engine ECU (EngineEcu.h) on its J1939 bus; once a cable
//   1 ecu-dm1 0                 -> ok            its DM1 broadcast off (1: on)
//   1 ecu-contend 128           -> ok            it claims 128 too, with a NAME lower than a tool's
//   1 ecu-contend 128 00000000000000ff -> ok     ... with that NAME (most significant byte first); - : stop
//   1 ecu-answer ignore         -> ok            RTSs to it: normal (taken), ignore (silence), abort
//   1 ecu-skip-packet 1         -> ok            its next RTS/CTS transfer leaves packet 1 out once
//   1 ecu-lost                  -> ok 0          1 once a lower NAME took address 0 from it
//   1 ecu-received 0            -> ok 1          then one line per whole message it took from the host:
//   0ff01 7 249 255 010203040506070809              PGN, priority, source, destination, data
//   1 module uds                -> ok            the UDS ECU (UdsEcu.h) on its CAN bus, once a cable
//   1 module uds 01             -> ok            one more, at address 01 (18DA01F1 in, 18DAF101 out),
//                                                once an address; the uds- commands drive the one at 00
//   1 uds-enabled 0             -> ok            it answers nothing and records nothing (1: again)
//   1 uds-flow 08 0a            -> ok            its flow control: block size 8, STmin 10 ms (bytes)
//   1 uds-wait 1                -> ok            one flow control wait before each continue (0: none)
//   1 uds-pending 22            -> ok            7F 22 78 before each answer to service 22; - : none
//   1 uds-received 0            -> ok 1          then one line per whole request it took:
//   22f190
//   1 uds-flow-controls 0       -> ok 1          then one line per flow control frame it got:
//   300000cccccccccc                               its data bytes as they came
//   1 close                     -> ok            the cable unplugged and gone
//   1 frobnicate                -> error unknown command frobnicate
//
// Numbers are decimal, but frame types in "frames" answers and every byte are hexadecimal.

#include "LinkCodec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cablesim::control {

// The TCP port velkor-cable-sim --serve takes when given 0 prints itself; clients read it from here.
constexpr const char* SERVER_PORT_VARIABLE = "VELKOR_CABLE_SERVER";

std::string toHex(const Bytes& p_bytes);
// nullopt for anything but pairs of hexadecimal digits (or "-").
std::optional<Bytes> fromHex(std::string_view p_text);

std::vector<std::string> words(std::string_view p_line);
// A decimal number within [p_min, p_max]; nullopt otherwise.
std::optional<long long> number(const std::string& p_word, long long p_min, long long p_max);

// One line of a "frames" answer.
struct FrameLine {
    std::uint8_t type = 0;
    Bytes payload;
    Bytes wire;
    long long micros = 0; // since the cable was made
};
std::string formatFrame(const FrameLine& p_frame);
std::optional<FrameLine> parseFrame(std::string_view p_line);

} // namespace cablesim::control
