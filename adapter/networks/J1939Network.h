#pragma once

#include "adapter/j1939/AddressClaimer.h"
#include "adapter/j1939/Frame.h"
#include "adapter/j1939/TransportReceiver.h"
#include "adapter/j1939/TransportSender.h"
#include "adapter/networks/Network.h"
#include "adapter/networks/WaitingTransfers.h"
#include "adapter/pipeline/QueueSignal.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velkorrp {

// J1939's network layer for one cable and every J1939 client on it: the transport protocol both ways
// and the clients' address claims (command 19). It runs the three state machines of adapter/j1939
// under one lock and keeps what they ask for until the link's threads carry it out (see Network for
// which thread calls what).
//
// - Receiving: a BAM is put together once, and an RTS to an address that a reassembling client holds
//   is answered; the whole message goes to every reassembling client whose filters pass it.
// - Sending: a message of more than 8 data bytes goes as a BAM (destination 255, or bit 7 of the
//   priority byte) or by RTS/CTS. One to an address that another client of this cable holds completes
//   here, without the wire. A transfer the sender has no room for yet waits its turn, and the client's
//   later messages wait behind it. A transfer ends when its last packet was written (BAM) or the
//   receiver acknowledged it (RTS/CTS); a packet the line did not take fails every running transfer
//   with the single frame's code. What a client sent reaches the other reassembling clients whole.
// - Addresses: up to 16 protected addresses a cable, each owned by the client that claimed it; two
//   clients of one cable contest an address by NAME as two devices would. A client releases one of
//   its addresses with command 31.
// - Each client's BAMs are spaced as its command 27 asked (50 ms until then).
class J1939Network final : public Network {
public:
    // Addresses a cable holds at once.
    static constexpr std::size_t MAX_ADDRESSES = 16;

    // p_writerSignal wakes the cable's writer when a client's call leaves frames to write.
    explicit J1939Network(QueueSignal& p_writerSignal);
    J1939Network(const J1939Network&) = delete;
    J1939Network& operator=(const J1939Network&) = delete;

    void join(Holder p_holder, bool p_reassembles) override;
    std::vector<std::unique_ptr<Message>> leave(Holder p_holder, Clock::time_point p_now) override;
    std::int16_t admit(Holder p_holder, std::span<const std::uint8_t> p_message) const override;
    std::optional<std::int16_t> command(Holder p_holder, std::int16_t p_number, const std::uint8_t* p_data,
                                        std::int16_t p_size, bool p_lineUp) override;

    bool takes(std::span<const std::uint8_t> p_payload) const override;
    FromBus fromBus(std::span<const std::uint8_t> p_payload, Clock::time_point p_now) override;

    bool startTransfer(Holder p_holder, std::unique_ptr<Message>& p_message, Clock::time_point p_now) override;
    bool holdsBack(Holder p_holder) const override;
    Ticked tick(Clock::time_point p_now) override;
    std::optional<Clock::time_point> deadline() const override;
    std::optional<OutFrame> takeFrame() override;
    void written(bool p_ok, std::int16_t p_failure, Clock::time_point p_now) override;
    bool hasWork() const override;
    void stop() override;
    void nameForLog(std::string p_who) override { m_logName = std::move(p_who); }

    // The outcome of a client's claim, as command 19 waits for it.
    enum class ClaimState { None, Claiming, Claimed, Lost };
    ClaimState claimState(Holder p_holder, std::uint8_t p_address) const;

private:
    struct Transfer {
        Holder holder{NO_HOLDER};
        std::unique_ptr<Message> message;
        j1939::Message whole;
        bool broadcast{false};
    };
    struct Queued {
        j1939::Frame frame;
        // The BAMs whose last packet this is (one, but for a frame the sender repeats): they have
        // ended once the frame is written.
        std::vector<j1939::TransferId> completes;
    };

    // Under m_mutex.
    void apply(j1939::Actions& p_actions, std::vector<Whole>& p_whole);
    void end(Transfer& p_transfer, std::int16_t p_result, std::uint8_t p_reason);
    bool begin(Transfer& p_transfer, Clock::time_point p_now);
    void updateHeld(std::uint8_t p_address);
    // The debug log's lines (level 1) of what p_actions report: transports aborted, by this side (the
    // abort frames it sends) or by the other (a transfer of ours it aborted), and claims won and lost.
    // Only called while the log is on.
    void logEvents(const j1939::Actions& p_actions) const noexcept;
    std::optional<Clock::time_point> earliest() const;
    std::int16_t protectAddress(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size, bool p_lineUp);
    std::int16_t releaseAddress(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t setBamSpacing(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size);

    QueueSignal& m_writerSignal;
    std::string m_logName{"J1939"};
    mutable std::mutex m_mutex;
    std::condition_variable m_claimChanged;
    j1939::TransportReceiver m_receiver;
    j1939::TransportSender m_sender;
    j1939::AddressClaimer m_claimer;
    std::map<Holder, bool> m_holders; // each client and whether it reassembles
    std::deque<Queued> m_frames;
    std::vector<j1939::TransferId> m_lastTaken; // the BAMs the frame taken last completes
    std::map<j1939::TransferId, Transfer> m_transfers;
    WaitingTransfers<Transfer> m_waiting;
    std::vector<Whole> m_whole;   // for the writer's next tick: local transfers and sent transports
    std::vector<Ended> m_ended;
    std::map<std::pair<Holder, std::uint8_t>, ClaimState> m_claims;
    std::map<Holder, std::chrono::milliseconds> m_bamSpacing; // as command 27 asked
    // The deadline the writer waits for; deadline() is const to the link.
    mutable WriterDeadline m_writerDeadline;
    bool m_stopped{false};
};

} // namespace velkorrp
