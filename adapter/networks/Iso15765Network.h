#pragma once

#include "adapter/iso15765/Frame.h"
#include "adapter/iso15765/Receiver.h"
#include "adapter/iso15765/Sender.h"
#include "adapter/networks/Network.h"
#include "adapter/networks/WaitingTransfers.h"
#include "adapter/pipeline/QueueSignal.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace velkorrp {

// ISO 15765-2's network layer for one cable and every ISO15765 client on it (formats in
// adapter/framers/Iso15765Format.h). It runs the two machines of adapter/iso15765 under one lock and
// keeps what they ask for until the link's threads carry it out (see Network for which thread calls
// what).
//
// - Flow control (command 34): each client's table of entries, incoming address to outgoing address
//   with a block size, an STmin and a least separation for sending. The cable answers first frames
//   from every incoming address of every client's table (two clients naming the same incoming
//   address both get what comes from it, answered with the block size and STmin of the one that
//   joined last); a first frame from any other sender is neither answered nor delivered. Its frames, and a table's incoming identifier with an extended address,
//   are read with the address byte.
// - Receiving: a segmented message, its first frame's indication and a reception that failed go to
//   the clients whose tables hold its sender, through their filters; single frames are not taken
//   here: they reach every client through its framer and filters as any frame.
// - Sending: every message of a client goes through the sender machine, a single frame as well (so
//   that N_As bounds it); a segmented one awaits its flow controls from the incoming address of the
//   client's entry whose outgoing address it is sent to, or, without one, from the reverse of a
//   normal fixed address (18DA<ta><sa> answered on 18DA<sa><ta>). One transfer runs to a destination
//   at a time, up to Sender::DEFAULT_MAX_TRANSFERS in all; the further ones wait their turn here, and
//   the client's later messages wait behind them. A transfer ends when its last frame was written
//   (0) or failed (159, with ISO 15765-2's result as the reason; the line's own code when the line did
//   not take a frame). A segmented message a client sent reaches the cable's other ISO15765 clients
//   whole.
class Iso15765Network final : public Network {
public:
    static constexpr std::size_t FLOW_CONTROL_ENTRY_SIZE = 15;

    // p_writerSignal wakes the cable's writer when a client's leaving lets another's transfer begin.
    explicit Iso15765Network(QueueSignal& p_writerSignal);
    Iso15765Network(const Iso15765Network&) = delete;
    Iso15765Network& operator=(const Iso15765Network&) = delete;

    void join(Holder p_holder, bool p_reassembles) override;
    std::vector<std::unique_ptr<Message>> leave(Holder p_holder, Clock::time_point p_now) override;
    std::int16_t admit(Holder p_holder, std::span<const std::uint8_t> p_message) const override;
    std::optional<std::int16_t> command(Holder p_holder, std::int16_t p_number, const std::uint8_t* p_data,
                                        std::int16_t p_size, bool p_lineUp) override;
    std::set<std::uint32_t> extendedSources(Holder p_holder) const override;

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

private:
    struct Entry {
        iso15765::Receiver::FlowControl flow;
        std::chrono::microseconds leastSeparation{0};
    };
    struct Transfer {
        Holder holder{NO_HOLDER};
        std::unique_ptr<Message> message;
    };

    // Under m_mutex.
    std::int16_t setFlowControl(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size);
    void rebuildTable();
    bool readsExtended(std::uint32_t p_identifier) const;
    bool takesFrame(const iso15765::Frame& p_frame) const;
    std::vector<Holder> answeredBy(const iso15765::Address& p_from) const;
    void toHolders(const iso15765::Address& p_from, std::vector<std::uint8_t> p_bytes, std::vector<Whole>& p_whole) const;
    void apply(iso15765::Actions& p_actions, std::vector<Whole>& p_whole);
    void end(Transfer& p_transfer, std::int16_t p_result, std::uint8_t p_reason);
    bool begin(Transfer& p_transfer, Clock::time_point p_now);
    std::optional<Clock::time_point> earliest() const;

    QueueSignal& m_writerSignal;
    mutable std::mutex m_mutex;
    iso15765::Receiver m_receiver;
    iso15765::Sender m_sender;
    std::set<Holder> m_holders;
    std::map<Holder, std::vector<Entry>> m_tables;
    std::deque<iso15765::Outgoing> m_frames;
    iso15765::TransferId m_lastTaken{0}; // the transfer of the frame taken last; 0 for a flow control
    std::int16_t m_lineFailure{0};        // the code of the last frame the line did not take
    std::map<iso15765::TransferId, Transfer> m_transfers;
    WaitingTransfers<Transfer> m_waiting;
    std::vector<Whole> m_whole; // for the writer's next tick
    std::vector<Ended> m_ended;
    // The deadline the writer waits for; deadline() is const to the link.
    mutable WriterDeadline m_writerDeadline;
};

} // namespace velkorrp
