#pragma once

#include "adapter/framers/Framer.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/networks/Network.h"
#include "adapter/pipeline/QueueSignal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace velkorrp {

// What a protocol section number means to the library: the only place that maps one. A new transport
// protocol is a network of its own (adapter/networks) and a row here.
struct ProtocolProfile {
    // The cable's link mode while a client of this protocol is connected. Clients whose protocols
    // have the same link mode share the cable.
    std::int32_t linkMode;
    // Builds the protocol's framer; null for a section the library cannot serve.
    std::unique_ptr<Framer> (*makeFramer)();
    FilterKind filters;
    // The J1708 family: its messages are at most MAX_J1708_MESSAGE bytes and it takes the checksum
    // command (15).
    bool j1708;
    // The network layer the section's clients run on, one for the cable however many clients use it
    // (sections with the same maker share it); null for none. It is given the cable's writer signal.
    std::unique_ptr<Network> (*makeNetwork)(QueueSignal& p_writerSignal);
    // The section's traffic switches the cable's link mode (high-speed J1708): its client shares the
    // cable with no one.
    bool exclusive;
    // The rate of the bus the section's traffic runs on, in bit/s: each of the cable's buses has one
    // fixed rate. 0 for a section without a framer.
    std::int32_t bitRate;
    // The command that keeps the section's broadcast list (20 J1708, 21 CAN, 22 J1939); 0 for none. A
    // client answers the other broadcast commands as the filter commands of another protocol: 144.
    std::int16_t broadcastCommand;
    // The library runs the section's transport protocol for every client, whatever its packetizing
    // flag (ISO15765: RP1210 leaves ISO-TP to the library).
    bool alwaysReassembles;
};

// The rates of the cable's buses, in bit/s.
inline constexpr std::int32_t CAN_RATE = 250000; // CAN, with J1939 on it
inline constexpr std::int32_t J1708_RATE = 9600;
inline constexpr std::int32_t ALDL_RATE = 8192;

// The largest message a client may give for the J1708 family.
inline constexpr std::int32_t MAX_J1708_MESSAGE = 156;

// The profile of protocol section p_section; none outside 0 to 10.
std::optional<ProtocolProfile> protocolProfile(std::int16_t p_section);

// The protocols a client runs, as the hardware status reports them: J1939, CAN and ISO15765 run on
// one bus of the cable (its CAN bus, frame type 0), J1708 on another, ALDL on the third.
enum class BusFamily : std::uint8_t { J1939, J1708, Can, Aldl, Iso15765 };
inline constexpr std::size_t BUS_FAMILIES = 5;

// The family of a profile's protocol: the filter command it takes says which (ALDL takes none).
BusFamily busFamily(const ProtocolProfile& p_profile);
// The frame type its traffic arrives in.
std::uint8_t busFrameType(BusFamily p_family);

} // namespace velkorrp
