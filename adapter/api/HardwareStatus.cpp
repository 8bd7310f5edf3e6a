#include "adapter/api/HardwareStatus.h"

#include <algorithm>
#include <array>

namespace velkorrp {

namespace {

constexpr std::uint8_t LOCATED = 0x01;
constexpr std::uint8_t BUS_ACTIVE = 0x01;
constexpr std::uint8_t BUS_TRAFFIC = 0x02;

// Where each family's status byte lies; its client count follows it.
constexpr std::size_t statusOffset(BusFamily p_family) {
    switch (p_family) {
    case BusFamily::J1939:
        return 2;
    case BusFamily::J1708:
        return 4;
    case BusFamily::Can:
        return 6;
    case BusFamily::Iso15765:
        return 16;
    case BusFamily::Aldl:
        break;
    }
    return 10;
}

std::uint8_t count(std::int16_t p_clients) {
    return static_cast<std::uint8_t>(std::clamp<std::int16_t>(p_clients, 0, 255));
}

} // namespace

bool HardwareStatus::write(const Cable::Status& p_status, std::span<std::uint8_t> p_buffer) {
    if (p_buffer.size() < SHORT_SIZE) {
        return false;
    }
    std::array<std::uint8_t, SIZE> layout{};
    layout[0] = p_status.located && p_status.answering ? LOCATED : std::uint8_t{0};
    layout[1] = count(p_status.clients);
    for (std::size_t family = 0; family < BUS_FAMILIES; ++family) {
        const Cable::Status::Bus& bus = p_status.buses[family];
        const std::size_t offset = statusOffset(static_cast<BusFamily>(family));
        layout[offset] =
            static_cast<std::uint8_t>((bus.active ? BUS_ACTIVE : 0) | (bus.traffic ? BUS_TRAFFIC : 0));
        layout[offset + 1] = count(bus.clients);
    }
    const std::size_t written = std::min(p_buffer.size(), SIZE);
    std::copy_n(layout.begin(), written, p_buffer.begin());
    std::fill(p_buffer.begin() + static_cast<std::ptrdiff_t>(written), p_buffer.end(), std::uint8_t{0});
    return true;
}

} // namespace velkorrp
