#include "adapter/protocols/ProtocolTable.h"

#include "VelkorRP.h"
#include "adapter/framers/CanFramer.h"
#include "adapter/framers/HighSpeedJ1708Framer.h"
#include "adapter/framers/Iso15765Framer.h"
#include "adapter/framers/J1708Framer.h"
#include "adapter/framers/J1939Framer.h"
#include "adapter/networks/Iso15765Network.h"
#include "adapter/networks/J1939Network.h"
#include "adapter/pipeline/FrameType.h"

#include <array>

namespace velkorrp {

namespace {

template <class T> std::unique_ptr<Framer> make() {
    return std::make_unique<T>();
}

constexpr std::int16_t J1708_BROADCAST = RP1210_Set_Broadcast_For_J1708;
constexpr std::int16_t CAN_BROADCAST = RP1210_Set_Broadcast_For_CAN;
constexpr std::int16_t J1939_BROADCAST = RP1210_Set_Broadcast_For_J1939;
constexpr std::int16_t ISO15765_BROADCAST = RP1210_Set_Broadcast_For_ISO15765;

template <class T> std::unique_ptr<Network> network(QueueSignal& p_writerSignal) {
    return std::make_unique<T>(p_writerSignal);
}

// Sections 2 and 4 have a link mode but no framer: a connect with them is refused (136). The high-speed
// exchange of sections 8 and 9 changes the cable's link mode, not the rate of the J1708 bus it runs on.
// Section 10 is ISO15765: ISO-TP run by the library on the CAN bus, beside J1939 and CAN clients.
constexpr std::array<ProtocolProfile, 11> PROFILES{{
    {2, &make<J1939Framer>, FilterKind::J1939, false, &network<J1939Network>, false, CAN_RATE,
     J1939_BROADCAST, false},                                                                         // 0  J1939
    {2, &make<CanFramer>, FilterKind::Can, false, nullptr, false, CAN_RATE, CAN_BROADCAST, false},    // 1  CAN
    {1, nullptr, FilterKind::None, false, nullptr, false, 0, 0, false},                               // 2
    {2, &make<CanFramer>, FilterKind::Can, false, nullptr, false, CAN_RATE, CAN_BROADCAST, false},    // 3  CAN
    {3, nullptr, FilterKind::None, false, nullptr, false, 0, 0, false},                               // 4
    {4, &make<CanFramer>, FilterKind::Can, false, nullptr, false, CAN_RATE, CAN_BROADCAST, false},    // 5  CAN
    {5, &make<J1708Framer>, FilterKind::J1708, true, nullptr, false, J1708_RATE, J1708_BROADCAST,
     false},                                                                                          // 6  J1708
    {6, &make<PlainFramer>, FilterKind::None, false, nullptr, false, ALDL_RATE, 0, false},            // 7  ALDL
    {5, &make<HighSpeedJ1708Framer>, FilterKind::J1708, true, nullptr, true, J1708_RATE,
     J1708_BROADCAST, false},                                                                         // 8  J1708 HS
    {7, &make<J1708Framer>, FilterKind::J1708, true, nullptr, true, J1708_RATE, J1708_BROADCAST,
     false},                                                                                          // 9  J1708
    {2, &make<Iso15765Framer>, FilterKind::Iso15765, false, &network<Iso15765Network>, false, CAN_RATE,
     ISO15765_BROADCAST, true},                                                                                        // 10 ISO15765
}};

} // namespace

std::optional<ProtocolProfile> protocolProfile(std::int16_t p_section) {
    if (p_section < 0 || static_cast<std::size_t>(p_section) >= PROFILES.size()) {
        return std::nullopt;
    }
    return PROFILES[static_cast<std::size_t>(p_section)];
}

BusFamily busFamily(const ProtocolProfile& p_profile) {
    switch (p_profile.filters) {
    case FilterKind::J1939:
        return BusFamily::J1939;
    case FilterKind::Can:
        return BusFamily::Can;
    case FilterKind::J1708:
        return BusFamily::J1708;
    case FilterKind::Iso15765:
        return BusFamily::Iso15765;
    case FilterKind::None:
        break;
    }
    return BusFamily::Aldl;
}

std::uint8_t busFrameType(BusFamily p_family) {
    switch (p_family) {
    case BusFamily::J1708:
        return J1708_FRAME;
    case BusFamily::Aldl:
        return PLAIN_FRAME;
    case BusFamily::J1939:
    case BusFamily::Can:
    case BusFamily::Iso15765:
        break;
    }
    return CABLE_FRAME;
}

} // namespace velkorrp
