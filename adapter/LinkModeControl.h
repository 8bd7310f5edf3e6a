#pragma once

#include <cstdint>

namespace velkorrp {

// What a framer may ask of its client device about the cable's link mode. The device implements it;
// the high-speed J1708 framer uses it to switch the cable between link modes 5 and 7.
class LinkModeControl {
public:
    virtual ~LinkModeControl();
    // Queues the control message that selects p_mode.
    virtual void sendModeRequest(std::int32_t p_mode) = 0;
    // Waits up to p_seconds for the cable's acknowledgement; true when it names p_mode.
    virtual bool waitForModeAck(std::int32_t p_mode, std::int32_t p_seconds) = 0;
};

} // namespace velkorrp
