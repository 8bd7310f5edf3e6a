#pragma once

namespace velkorrp {

// What the link has to do with the cable after a received message, besides delivering it.
enum class LinkAction {
    None,
    SwitchUp,   // move the cable to high-speed J1708 (link mode 7)
    SwitchDown, // and back to ordinary J1708 (link mode 5)
};

// What a decode gives the link: a message for the client (in the Message passed in) or none, and
// the action the message asks of the cable.
struct Decoded {
    bool deliver{false};
    LinkAction action{LinkAction::None};
};

} // namespace velkorrp
