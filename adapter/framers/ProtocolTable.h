#pragma once

#include "adapter/framers/Framer.h"
#include "adapter/framers/filters/FilterSet.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace velkorrp {

// What a protocol section number means to the library: the only place that maps one.
struct ProtocolProfile {
    // The cable's link mode while a client of this protocol is connected.
    std::int32_t linkMode;
    // Builds the protocol's framer; null for a section the library cannot serve.
    std::unique_ptr<Framer> (*makeFramer)();
    FilterKind filters;
    // The J1708 family: its messages are at most MAX_J1708_MESSAGE bytes and it takes the checksum
    // command (15).
    bool j1708;
    // J1939's network layer: messages of up to 1785 bytes by the transport protocol both ways, and
    // address claims (command 19).
    bool j1939Network;
};

// The largest message a client may give for the J1708 family.
inline constexpr std::int32_t MAX_J1708_MESSAGE = 156;

// The profile of protocol section p_section; none outside 0 to 9.
std::optional<ProtocolProfile> protocolProfile(std::int16_t p_section);

} // namespace velkorrp
