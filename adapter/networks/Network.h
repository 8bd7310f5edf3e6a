#pragma once

#include "adapter/pipeline/Message.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace velkorrp {

// Which client of a cable a network deals with: every client that runs on a network has a number of
// its own, given by the cable when the client joins. 0 is nobody.
using Holder = std::uint32_t;
inline constexpr Holder NO_HOLDER = 0;

// A transport protocol's network layer for one cable, run by the cable's link. It is protocol-neutral
// to the link: payloads of the network's frame type go in and out, whole messages come back already
// in the clients' receive format. Threads:
//
//   reader:  fromBus(payload, now)   every frame of the network's type from the bus: the frame may be
//                                    taken (not handed to the reassembling clients as a frame) and
//                                    whole messages may complete with it
//   writer:  startTransfer(...)      a client's message that may need the transport protocol
//            tick(now)               time passed: frames fall due, transfers end
//            takeFrame() / written() the frames for the bus, one at a time, and how their write went
//   clients: join / leave / admit / command
//
// A transfer a client started ends on the writer thread only (tick), with the client's message and
// its result, whatever thread heard the answer that ended it. The writer waits for deadline(), and is
// woken through the cable's writer signal when a frame or an ended transfer waits (hasWork()).
class Network {
public:
    using Clock = std::chrono::steady_clock;

    // A message for the clients that leave transports to the library: the receive format without
    // a time stamp, the bytes their filters judge (keySize of them from keyOffset), the client it
    // came from (which does not get it back), the one client it is for (NO_HOLDER: every client),
    // and when its last packet arrived.
    struct Whole {
        std::vector<std::uint8_t> bytes;
        std::size_t keySize{0};
        Holder except{NO_HOLDER};
        Clock::time_point time{};
        std::size_t keyOffset{0};
        Holder to{NO_HOLDER};
    };
    // A transfer that ended: the client's message, and 0 or the result code of a single frame's send
    // that failed the same way.
    struct Ended {
        Holder holder{NO_HOLDER};
        std::unique_ptr<Message> message;
        std::int16_t result{0};
        std::uint8_t reason{0}; // the transport protocol's abort reason of a failed transfer; 0 for none
    };
    struct FromBus {
        bool taken{false};       // not for the reassembling clients as a frame
        bool wakeWriter{false};  // frames to write, a transfer ended, or a deadline came nearer
        std::vector<Whole> whole;
    };
    struct Ticked {
        std::vector<Whole> whole;
        std::vector<Ended> ended;
    };
    // A frame for the bus, with the client it speaks for (NO_HOLDER for the network's own frames).
    struct OutFrame {
        std::vector<std::uint8_t> payload;
        Holder origin{NO_HOLDER};
    };

    virtual ~Network() = default;

    // Client threads. A client joins before it sends; p_reassembles: the library takes transports
    // apart for it (RP1210's packetizing flag 0). leave gives up its addresses and its transfers not
    // yet ended, which it hands back.
    virtual void join(Holder p_holder, bool p_reassembles) = 0;
    virtual std::vector<std::unique_ptr<Message>> leave(Holder p_holder, Clock::time_point p_now) = 0;
    // 0 when the client may send p_message (in its send format), else the result code.
    virtual std::int16_t admit(Holder p_holder, std::span<const std::uint8_t> p_message) const = 0;
    // The result of a command the network answers; none for a command that is not the network's.
    // p_lineUp: the cable's line is there to send on.
    virtual std::optional<std::int16_t> command(Holder p_holder, std::int16_t p_number, const std::uint8_t* p_data,
                                                std::int16_t p_size, bool p_lineUp) = 0;

    // The identifiers whose frames p_holder reads with an extended address byte (ISO 15765-2's
    // extended addressing); none for a network without them.
    virtual std::set<std::uint32_t> extendedSources(Holder /*p_holder*/) const { return {}; }

    // Any thread: true for a frame the network takes from its reassembling clients (a transport's own
    // frames), as fromBus says of the frames it is given.
    virtual bool takes(std::span<const std::uint8_t> p_payload) const = 0;

    // Reader thread.
    virtual FromBus fromBus(std::span<const std::uint8_t> p_payload, Clock::time_point p_now) = 0;

    // Writer thread. startTransfer takes p_message (true) when it goes by the transport protocol, or
    // leaves it to be sent as one frame (false). A transfer that cannot start yet waits its turn here.
    virtual bool startTransfer(Holder p_holder, std::unique_ptr<Message>& p_message, Clock::time_point p_now) = 0;
    // True while a client's transfer waits for room: its further messages wait behind it.
    virtual bool holdsBack(Holder p_holder) const = 0;
    virtual Ticked tick(Clock::time_point p_now) = 0;
    virtual std::optional<Clock::time_point> deadline() const = 0;
    virtual std::optional<OutFrame> takeFrame() = 0;
    // What became of the frame takeFrame gave last: false when the line did not take it.
    virtual void written(bool p_ok, std::int16_t p_failure, Clock::time_point p_now) = 0;
    virtual bool hasWork() const = 0;

    // Ends every wait of a client call inside the network. Any thread.
    virtual void stop() = 0;

    // Who the network's lines in the debug log speak for (its cable's device); before the first
    // client joins.
    virtual void nameForLog(std::string p_who) { static_cast<void>(p_who); }
};

} // namespace velkorrp
