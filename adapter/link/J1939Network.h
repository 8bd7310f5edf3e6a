#pragma once

#include "adapter/j1939/AddressClaimer.h"
#include "adapter/j1939/Frame.h"
#include "adapter/j1939/TransportReceiver.h"
#include "adapter/j1939/TransportSender.h"
#include "adapter/pipeline/Message.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velkorrp {

// J1939's network layer for the client of one link: the transport protocol both ways and the client's
// address claims. It runs the three state machines of adapter/j1939 under one lock and keeps what they
// ask for until the link's threads carry it out:
//
//   reader: fromBus(frame)          -> whole messages for the client; the frame taken or left to it
//   writer: startTransfer(message)  -> the message waits here until its transfer ends (finished())
//           takeFrame() / tick(now) -> frames for the bus: CTS, acknowledgements, aborts, claims,
//                                      a transfer's packets, one at a time as they fall due
//   client: claim / awaitClaim / addressLost / releaseAll
//
// The writer waits for deadline() and writes the frames in between the client's own traffic, so a
// long transport never holds up single frames.
class J1939Network {
public:
    using Clock = j1939::Clock;

    // p_reassembles: the library takes transports apart for the client (RP1210's packetizing flag 0);
    // otherwise the client gets every TP.CM and TP.DT frame as it is and answers RTS/CTS itself.
    explicit J1939Network(bool p_reassembles);
    J1939Network(const J1939Network&) = delete;
    J1939Network& operator=(const J1939Network&) = delete;

    // Messages whose transfer ended, each with whether it went out whole.
    using Finished = std::vector<std::pair<std::unique_ptr<Message>, bool>>;

    struct FromBus {
        bool taken{false};                 // the frame is the network's: not for the client as a frame
        bool framesToSend{false};          // the network has frames for the writer (hasFrame())
        std::vector<j1939::Message> whole; // transports that completed with it
        Finished finished;
    };
    // Reader thread: a frame from the bus.
    FromBus fromBus(const j1939::Frame& p_frame, Clock::time_point p_now);

    // Writer thread: sends p_whole with the transport protocol; p_sent is the client's message, handed
    // back through finished() when the transfer ends. False, keeping nothing, when it cannot start.
    bool startTransfer(const j1939::Message& p_whole, bool p_broadcast, std::unique_ptr<Message>& p_sent,
                       Clock::time_point p_now);
    // Writer thread: time passed; the transfers that ended meanwhile, as fromBus gives them.
    Finished tick(Clock::time_point p_now);
    std::optional<Clock::time_point> deadline() const;
    std::optional<j1939::Frame> takeFrame();
    bool hasFrame() const;

    // Client threads. claim sends the claim and returns at once; awaitClaim waits for its outcome
    // (true: the address is ours) until p_deadline, false also when the claim was lost.
    enum class ClaimState { None, Claiming, Claimed, Lost };
    void claim(std::uint8_t p_address, std::uint64_t p_name, Clock::time_point p_now);
    ClaimState awaitClaim(std::uint8_t p_address, Clock::time_point p_deadline);
    // True when this client claimed p_address and lost it since.
    bool addressLost(std::uint8_t p_address) const;
    // Gives up every address, and every transfer not yet finished (handed back as not sent).
    std::vector<std::unique_ptr<Message>> releaseAll(Clock::time_point p_now);
    // Ends every awaitClaim.
    void stop();

private:
    // The one holder this network serves: its link's client.
    static constexpr j1939::HolderId CLIENT = 1;

    // Under m_mutex: carries out what a machine asked for.
    void apply(j1939::Actions& p_actions, std::vector<j1939::Message>* p_whole, Finished& p_finished);

    const bool m_reassembles;
    mutable std::mutex m_mutex;
    std::condition_variable m_claimChanged;
    j1939::TransportReceiver m_receiver;
    j1939::TransportSender m_sender;
    j1939::AddressClaimer m_claimer;
    std::deque<j1939::Frame> m_frames;
    std::map<j1939::TransferId, std::unique_ptr<Message>> m_transfers;
    std::map<std::uint8_t, ClaimState> m_claims;
    bool m_stopped{false};
};

} // namespace velkorrp
