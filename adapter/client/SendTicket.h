#pragma once

#include "adapter/pipeline/Message.h"

#include <cstdint>
#include <memory>

namespace velkorrp {

// The result of one blocking send: filled in by whoever takes the message out of the transmit queue
// (the writer's result, or 159 when a clear removes it), read by the sender under its client's lock.
struct SendTicket {
    bool done{false};
    std::int16_t result{0};
};

// What a client puts into its transmit queue: the message with the ticket of the blocking sender
// waiting for it (null when nobody waits). Every message of a client's transmit queue is one, so the
// client may take back as an OutgoingMessage whatever the link hands back from that queue.
class OutgoingMessage final : public Message {
public:
    using Message::Message;

    std::shared_ptr<SendTicket> ticket;
    // The client asked for a transmit confirmation (nNotifyStatusOnTx), which its framer builds.
    bool confirm{false};
};

} // namespace velkorrp
