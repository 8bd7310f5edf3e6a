// The ISO-TP state machines (receive and send) under arbitrary frames, calls and times, both fed every
// frame as a network feeds them, and the sender's frames reported written (or not) in any order.
//
// Laws:
// - nothing is delivered that was not completely received: a single frame is delivered only from the
//   frame just fed, with its bytes; a segmented message only from a sender whose first frame was
//   answered and indicated, exactly as long as that first frame announced, holding the first frame's
//   bytes and then those of consecutive frames fed since, in order, with sequence numbers 1 .. 15, 0 ..,
//   the last of them the frame just fed; no message above 4095 bytes;
// - a first frame is indicated only for a sender the flow-control table answers, and every indication
//   ends exactly once (its message or an error); the flow controls go to the table's outgoing address;
// - every session ends within its timeouts: a deadline is never further than 1000 ms from now, after
//   onTime nothing overdue is left, and when time runs on without frames every session and transfer
//   ends;
// - memory is bounded: sessions and transfers within their limits, reserved bytes within what the
//   open sessions announced;
// - a transfer has one frame out at a time, its frames are its message in order (a single frame, or a
//   first frame with its length and consecutive frames numbered from 1), it ends exactly once, and it
//   is completed only when all of its message was written.
#include "FuzzInput.h"

#include "adapter/iso15765/Receiver.h"
#include "adapter/iso15765/Sender.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace {

using fuzz::Bytes;
using namespace velkorrp::iso15765;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// The senders on the bus and where this side answers each; the last identifier is someone else's.
const std::array<Address, 6> SENDERS{Address{0x18DAF100},
                                     Address{0x18DAF10B},
                                     Address{0x18DAF120, true, 0x10},
                                     Address{0x18DAF120, true, 0x11},
                                     Address{0x18DA00F1},
                                     Address{0x18DAF1FE}};
const std::array<Address, 6> ANSWERS{Address{0x18DA00F1},
                                     Address{0x18DA0BF1},
                                     Address{0x18DA20F1, true, 0x20},
                                     Address{0x18DA20F1, true, 0x21},
                                     Address{0x18DAF100},
                                     Address{0x18DAFEF1}};

// What was fed from one sender, read one way (normal or extended), since its last first frame.
struct Heard {
    std::size_t size{0};
    Bytes first;
    std::vector<std::pair<std::uint8_t, Bytes>> consecutive; // sequence number, data after the PCI byte
};

// A transfer as the sender's frames show it.
struct Sent {
    Bytes data;
    std::size_t covered{0};   // bytes its frames carried so far
    std::uint8_t sequence{1}; // of its next consecutive frame
    bool segmented{false};
    bool outstanding{false}; // a frame given and not yet reported
    bool allWritten{true};   // every frame reported written
};

class Run {
public:
    explicit Run(fuzz::Input& p_in)
        : m_maxSessions(p_in.byte() % 4 + 1), m_maxTransfers(p_in.byte() % 4 + 1),
          m_maxWaits(p_in.byte() % 4), m_rx(m_maxSessions), m_tx(m_maxTransfers, m_maxWaits) {
        const std::uint8_t entries = p_in.byte();
        for (std::size_t who = 0; who < SENDERS.size(); ++who) {
            if ((entries >> who) & 1) {
                const std::uint8_t blockSize = p_in.byte(); // read in turn: arguments have no order
                setEntry(who, blockSize, p_in.byte());
            }
        }
    }

    void step(fuzz::Input& p_in) {
        switch (p_in.byte() % 10) {
        case 0:
            typedFrame(p_in);
            break;
        case 1: {
            // A run of consecutive frames numbered as the sender's session expects them.
            const std::size_t who = p_in.byte() % SENDERS.size();
            const std::size_t count = p_in.byte();
            const std::uint8_t fill = p_in.byte();
            for (std::size_t i = 0; i < count; ++i) {
                const Heard* heard = heardOf(SENDERS[who]);
                const std::size_t index = heard ? heard->consecutive.size() + 1 : i + 1;
                Bytes body{static_cast<std::uint8_t>(0x20 | (index & 0x0F))};
                body.resize(8 - SENDERS[who].offset(), static_cast<std::uint8_t>(fill + i));
                feed(makeFrame(SENDERS[who], body, Padding{}));
            }
            break;
        }
        case 2: {
            const std::uint16_t value = p_in.u16();
            m_now += (value & 0x8000) != 0 ? microseconds(10 * (value & 0x7FFF))
                                           : microseconds(milliseconds(value % 3000));
            tick();
            break;
        }
        case 3: {
            const std::uint8_t pair = p_in.byte();
            const std::size_t to = pair % 3;
            const std::size_t from =
                (pair >> 2) % 4 == 3 ? (to + 1) % 3 : to; // now and then a flowFrom of another
            const std::size_t size = p_in.u16() % 4200;
            Bytes data(size, p_in.byte());
            if (!data.empty()) {
                data[0] = static_cast<std::uint8_t>(m_nextStart++);
            }
            // Now and then a least separation of its own, up to 15 ms.
            const milliseconds least((pair >> 4) % 16);
            Sender::Started started = m_tx.start(ANSWERS[to], SENDERS[from], data, m_now, least);
            FUZZ_CHECK(!started.id || (!data.empty() && data.size() <= MAX_MESSAGE_SIZE),
                       "only a message of 1 to 4095 bytes is sent");
            if (started.id) {
                FUZZ_CHECK(m_sent.emplace(*started.id, Sent{data}).second, "a transfer's id is new");
            }
            process(std::move(started.actions), false);
            break;
        }
        case 4: {
            const std::uint8_t how = p_in.byte();
            if (!m_given.empty()) {
                const std::size_t which = (how >> 1) % m_given.size();
                const TransferId id = m_given[which];
                m_given.erase(m_given.begin() + static_cast<std::ptrdiff_t>(which));
                written(id, (how & 1) == 0);
            }
            break;
        }
        case 5: {
            const std::uint8_t which = p_in.byte();
            if (!m_sent.empty()) {
                const TransferId id =
                    std::next(m_sent.begin(), which % static_cast<std::ptrdiff_t>(m_sent.size()))->first;
                const Actions out = m_tx.cancel(id, m_now);
                FUZZ_CHECK(!out.transfers.empty() && out.transfers[0].id == id &&
                               out.transfers[0].result == TransferResult::Cancelled,
                           "a cancelled transfer ends at once");
                process(Actions(out), false);
            }
            break;
        }
        case 6: {
            const std::uint8_t what = p_in.byte();
            if (what == 0xFF) {
                m_rx.clearFlowControl();
                m_table.clear();
            } else {
                const std::uint8_t blockSize = p_in.byte();
                setEntry(what % SENDERS.size(), blockSize, p_in.byte());
            }
            break;
        }
        case 7: {
            // A flow control from one of the receivers of the sender's transfers.
            const std::size_t who = p_in.byte() % 4;
            const std::uint8_t status = p_in.byte();
            const Bytes body{static_cast<std::uint8_t>(0x30 | (status % 4 == 3 ? status >> 4 : 0) |
                                                       (status % 4 == 1 ? 1 : 0)),
                             p_in.byte(), p_in.byte()};
            feed(makeFrame(SENDERS[who], body, Padding{}));
            break;
        }
        case 8: {
            const std::optional<TimePoint> next = earliest();
            if (next) {
                m_now = std::max(m_now, *next);
                tick();
            }
            break;
        }
        default:
            while (!m_given.empty()) {
                const TransferId id = m_given.front();
                m_given.erase(m_given.begin());
                written(id, true);
            }
            break;
        }
        checkBounds();
    }

    // Time runs on without frames; the frames given are reported written: everything ends.
    void drain() {
        for (std::size_t calls = 0;; ++calls) {
            while (!m_given.empty()) {
                const TransferId id = m_given.front();
                m_given.erase(m_given.begin());
                written(id, true);
            }
            const std::optional<TimePoint> next = earliest();
            if (!next) {
                break;
            }
            FUZZ_CHECK(calls <= 100000, "the deadlines come to an end");
            m_now = std::max(m_now, *next);
            tick();
        }
        FUZZ_CHECK(m_rx.sessionCount() == 0 && m_open.empty(), "no session is held forever");
        FUZZ_CHECK(m_tx.transferCount() == 0 && m_sent.empty(), "every transfer ends");
    }

private:
    void setEntry(std::size_t p_who, std::uint8_t p_blockSize, std::uint8_t p_stMin) {
        const Receiver::FlowControl entry{SENDERS[p_who], ANSWERS[p_who], p_blockSize, p_stMin};
        FUZZ_CHECK(m_rx.setFlowControl(entry), "a small table always has room");
        m_table[entry.incoming] = entry;
    }

    void typedFrame(fuzz::Input& p_in) {
        const std::size_t who = p_in.byte() % SENDERS.size();
        const std::uint8_t kind = p_in.byte();
        Bytes body;
        switch (kind % 5) {
        case 0: { // single frame, its length (0..15) from the kind byte
            body.push_back(static_cast<std::uint8_t>(kind >> 4));
            const Bytes data = p_in.bytes(7);
            body.insert(body.end(), data.begin(), data.end());
            break;
        }
        case 1: { // first frame of any length, now and then the escape
            const std::uint16_t length = p_in.u16() % 4200;
            const bool escape = (kind & 0x80) != 0;
            // Pushed one by one: GCC 12 at -O2 warns falsely on a braced list inserted into later.
            body.reserve(FRAME_SIZE);
            body.push_back(static_cast<std::uint8_t>(0x10 | (escape ? 0 : length >> 8)));
            body.push_back(escape ? std::uint8_t{0} : static_cast<std::uint8_t>(length));
            if (escape) {
                for (const std::uint8_t byte :
                     {std::uint8_t{0}, std::uint8_t{0}, static_cast<std::uint8_t>(length >> 8),
                      static_cast<std::uint8_t>(length)}) {
                    body.push_back(byte);
                }
            }
            const Bytes data = p_in.bytes(6);
            body.insert(body.end(), data.begin(), data.end());
            break;
        }
        case 2: { // consecutive frame of any number
            body.push_back(static_cast<std::uint8_t>(0x20 | (kind >> 4)));
            const Bytes data = p_in.bytes(7);
            body.insert(body.end(), data.begin(), data.end());
            break;
        }
        case 3: // flow control of any status
            body = {static_cast<std::uint8_t>(0x30 | (kind >> 4)), p_in.byte(), p_in.byte()};
            break;
        default:
            body = p_in.bytes(8);
            break;
        }
        Frame frame = makeFrame(SENDERS[who], body, Padding{});
        // Now and then a frame cut short.
        if ((kind & 0x40) != 0) {
            frame.length = static_cast<std::uint8_t>(std::min<std::size_t>(frame.length, p_in.byte() % 9));
        }
        feed(frame);
    }

    void feed(const Frame& p_frame) {
        m_current = p_frame;
        model(p_frame);
        process(m_rx.onFrame(p_frame, m_now), true);
        process(m_tx.onFrame(p_frame, m_now), true);
    }

    // Records what a sender fed, both ways a frame may be read (the receiver reads each identifier one way).
    void model(const Frame& p_frame) {
        for (const bool extended : {false, true}) {
            if (extended && p_frame.length == 0) {
                continue;
            }
            const Address from{p_frame.identifier, extended, extended ? p_frame.bytes[0] : std::uint8_t{0}};
            const std::span<const std::uint8_t> pdu = p_frame.data().subspan(from.offset());
            if (pdu.empty()) {
                continue;
            }
            const std::uint8_t type = pdu[0] >> 4;
            if (type == PCI_FIRST && p_frame.length == FRAME_SIZE) {
                // Only a first frame that may begin a reception replaces what was heard: one that needs
                // segmenting, or the escape to a length above 4095.
                const std::size_t announced = ((pdu[0] & 0x0Fu) << 8) | pdu[1];
                const std::size_t escaped = (std::size_t{pdu[2]} << 24) | (std::size_t{pdu[3]} << 16) |
                                            (std::size_t{pdu[4]} << 8) | pdu[5];
                if (announced > singleFrameCapacity(extended) ||
                    (announced == 0 && escaped > MAX_MESSAGE_SIZE)) {
                    Heard heard;
                    heard.size = announced;
                    heard.first.assign(pdu.begin() + 2, pdu.end());
                    m_heard[from] = heard;
                }
            } else if (type == PCI_CONSECUTIVE) {
                const auto found = m_heard.find(from);
                if (found != m_heard.end() && found->second.consecutive.size() < 20000) {
                    found->second.consecutive.emplace_back(pdu[0] & 0x0F, Bytes(pdu.begin() + 1, pdu.end()));
                }
            }
        }
    }

    const Heard* heardOf(const Address& p_from) const {
        const auto found = m_heard.find(p_from);
        return found == m_heard.end() ? nullptr : &found->second;
    }

    void written(TransferId p_id, bool p_ok) {
        const auto found = m_sent.find(p_id);
        if (found != m_sent.end()) {
            found->second.outstanding = false;
            found->second.allWritten = found->second.allWritten && p_ok;
        }
        process(m_tx.written(p_id, p_ok, m_now), false);
    }

    std::optional<TimePoint> earliest() const {
        std::optional<TimePoint> next;
        for (const std::optional<TimePoint> deadline : {m_rx.deadline(), m_tx.deadline()}) {
            if (deadline && (!next || *deadline < *next)) {
                next = deadline;
            }
        }
        return next;
    }

    void tick() {
        process(m_rx.onTime(m_now), false);
        process(m_tx.onTime(m_now), false);
        FUZZ_CHECK(!m_rx.deadline() || *m_rx.deadline() > m_now, "no session is left overdue");
        FUZZ_CHECK(!m_tx.deadline() || *m_tx.deadline() > m_now, "no transfer is left overdue");
    }

    void process(Actions&& p_actions, bool p_fed) {
        // Errors end what was open, then first frames open, then messages end them.
        for (const ReceiveError& error : p_actions.errors) {
            const bool refusal =
                error.reason == ReceiveFailure::TooLarge || error.reason == ReceiveFailure::NoRoom;
            FUZZ_CHECK(refusal || m_open.erase(error.from) == 1,
                       "an error ends a reception that was indicated");
            FUZZ_CHECK(!refusal || (p_fed && m_table.contains(error.from)),
                       "only an answered first frame is refused");
        }
        for (const FirstFrame& indicated : p_actions.firstFrames) {
            FUZZ_CHECK(p_fed, "a first frame is indicated when it arrives");
            FUZZ_CHECK(m_table.contains(indicated.from), "only a first frame the table answers is indicated");
            const Heard* heard = heardOf(indicated.from);
            FUZZ_CHECK(heard && heard->size == indicated.size && heard->consecutive.empty(),
                       "the indication is of the first frame just fed");
            FUZZ_CHECK(indicated.size > singleFrameCapacity(indicated.from.extended) &&
                           indicated.size <= MAX_MESSAGE_SIZE,
                       "an indicated message needs segmenting and fits 4095 bytes");
            FUZZ_CHECK(
                m_open.emplace(indicated.from, Open{indicated.size, m_table.at(indicated.from).outgoing})
                    .second,
                "one reception at a time from a sender");
        }
        for (const Message& message : p_actions.deliver) {
            FUZZ_CHECK(p_fed && message.time == m_now, "a message is delivered as its last frame arrives");
            FUZZ_CHECK(!message.data.empty() && message.data.size() <= MAX_MESSAGE_SIZE,
                       "no message above 4095 bytes");
            if (m_open.contains(message.from) &&
                message.data.size() > singleFrameCapacity(message.from.extended)) {
                checkSegmented(message);
            } else {
                checkSingle(message);
            }
        }
        for (const Outgoing& outgoing : p_actions.send) {
            FUZZ_CHECK(outgoing.frame.length == FRAME_SIZE, "every frame is padded to eight bytes");
            if (outgoing.transfer == 0) {
                checkFlowControl(outgoing.frame);
            } else {
                checkSent(outgoing);
            }
        }
        for (const TransferOutcome& outcome : p_actions.transfers) {
            const auto found = m_sent.find(outcome.id);
            FUZZ_CHECK(found != m_sent.end(), "a transfer ends once, and only one that runs");
            const Sent& sent = found->second;
            if (outcome.result == TransferResult::Completed) {
                FUZZ_CHECK(sent.covered == sent.data.size() && sent.allWritten && !sent.outstanding,
                           "a transfer is completed only when all of it was written");
            }
            std::erase(m_given, outcome.id);
            m_sent.erase(found);
        }
    }

    void checkSingle(const Message& p_message) const {
        const Address& from = p_message.from;
        FUZZ_CHECK(m_current.identifier == from.identifier &&
                       (!from.extended || m_current.bytes[0] == from.extension),
                   "a single frame is delivered from the frame just fed");
        const std::span<const std::uint8_t> pdu = m_current.data().subspan(from.offset());
        FUZZ_CHECK(!pdu.empty() && (pdu[0] >> 4) == PCI_SINGLE && (pdu[0] & 0x0F) == p_message.data.size() &&
                       p_message.data.size() <= singleFrameCapacity(from.extended) &&
                       pdu.size() > p_message.data.size() &&
                       std::equal(p_message.data.begin(), p_message.data.end(), pdu.begin() + 1),
                   "a single frame delivers its own bytes");
    }

    void checkSegmented(const Message& p_message) {
        const Heard* heard = heardOf(p_message.from);
        FUZZ_CHECK(heard && heard->size == p_message.data.size() &&
                       m_open.at(p_message.from).size == heard->size,
                   "a message is exactly as long as its first frame announced");
        const Bytes& data = p_message.data;
        FUZZ_CHECK(std::equal(heard->first.begin(), heard->first.end(), data.begin()),
                   "a message begins with its first frame");
        // Its consecutive frames, in order among those fed since, numbered 1 .. 15, 0 ..; each carries
        // a whole frame's worth (the rest of the message in the last): one cut shorter carries nothing.
        const std::size_t capacity = FRAME_SIZE - 1 - p_message.from.offset();
        std::size_t at = heard->first.size();
        std::uint8_t sequence = 1;
        std::size_t used = 0;
        for (std::size_t i = 0; i < heard->consecutive.size() && at < data.size(); ++i) {
            const auto& [number, bytes] = heard->consecutive[i];
            const std::size_t count = std::min(capacity, data.size() - at);
            if (number == sequence && bytes.size() >= count &&
                std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count),
                           data.begin() + static_cast<std::ptrdiff_t>(at))) {
                at += count;
                sequence = static_cast<std::uint8_t>((sequence + 1) & 0x0F);
                used = i + 1;
            }
        }
        FUZZ_CHECK(at == data.size(), "every byte of a message came in its consecutive frames");
        FUZZ_CHECK(used == heard->consecutive.size(), "a message ends with the frame just fed");
        m_open.erase(p_message.from);
        m_heard.erase(p_message.from);
    }

    void checkFlowControl(const Frame& p_frame) const {
        // To the table's outgoing address, or to the one a running session began with.
        const auto to = [&p_frame](const Address& p_to) {
            return p_to.identifier == p_frame.identifier &&
                   (!p_to.extended || p_to.extension == p_frame.bytes[0]);
        };
        const bool answered = std::any_of(m_table.begin(), m_table.end(),
                                          [&](const auto& p_entry) { return to(p_entry.second.outgoing); }) ||
                              std::any_of(m_open.begin(), m_open.end(),
                                          [&](const auto& p_entry) { return to(p_entry.second.answer); });
        FUZZ_CHECK(answered, "a flow control goes to an outgoing address of the table");
        const std::size_t offset = p_frame.identifier == ANSWERS[2].identifier ? 1 : 0;
        FUZZ_CHECK((p_frame.bytes[offset] >> 4) == PCI_FLOW, "the receiver writes flow controls only");
    }

    void checkSent(const Outgoing& p_outgoing) {
        const auto found = m_sent.find(p_outgoing.transfer);
        FUZZ_CHECK(found != m_sent.end(), "a frame belongs to a running transfer");
        Sent& sent = found->second;
        FUZZ_CHECK(!sent.outstanding, "one frame of a transfer at a time");
        sent.outstanding = true;
        m_given.push_back(p_outgoing.transfer);
        // The transfer's destination decides the addressing: extended for the third.
        const bool extended = p_outgoing.frame.identifier == ANSWERS[2].identifier;
        const std::span<const std::uint8_t> pdu = p_outgoing.frame.data().subspan(extended ? 1 : 0);
        const Bytes& data = sent.data;
        const std::uint8_t type = pdu[0] >> 4;
        std::span<const std::uint8_t> carried;
        if (sent.covered == 0 && !sent.segmented) {
            if (type == PCI_SINGLE) {
                FUZZ_CHECK((pdu[0] & 0x0F) == data.size(), "a single frame carries the whole message");
                carried = pdu.subspan(1, data.size());
            } else {
                FUZZ_CHECK(type == PCI_FIRST && (((pdu[0] & 0x0Fu) << 8) | pdu[1]) == data.size(),
                           "a first frame announces the message's length");
                sent.segmented = true;
                carried = pdu.subspan(2);
            }
        } else {
            FUZZ_CHECK(type == PCI_CONSECUTIVE && (pdu[0] & 0x0F) == sent.sequence,
                       "consecutive frames are numbered in turn");
            sent.sequence = static_cast<std::uint8_t>((sent.sequence + 1) & 0x0F);
            carried = pdu.subspan(1, std::min(pdu.size() - 1, data.size() - sent.covered));
        }
        FUZZ_CHECK(sent.covered + carried.size() <= data.size() &&
                       std::equal(carried.begin(), carried.end(),
                                  data.begin() + static_cast<std::ptrdiff_t>(sent.covered)),
                   "a transfer's frames are its message in order");
        sent.covered += carried.size();
    }

    void checkBounds() const {
        FUZZ_CHECK(m_rx.sessionCount() <= m_maxSessions && m_rx.sessionCount() == m_open.size(),
                   "sessions stay within their limit, one for each open indication");
        std::size_t announced = 0;
        for (const auto& [from, open] : m_open) {
            announced += open.size;
        }
        FUZZ_CHECK(m_rx.heldBytes() <= announced, "a session holds no more than it announced");
        FUZZ_CHECK(m_tx.transferCount() <= m_maxTransfers && m_tx.transferCount() == m_sent.size(),
                   "the sender holds exactly the running transfers, within their limit");
        const auto within = [this](std::optional<TimePoint> p_deadline) {
            return !p_deadline || *p_deadline <= m_now + milliseconds(1000);
        };
        FUZZ_CHECK(within(m_rx.deadline()) && within(m_tx.deadline()),
                   "no deadline beyond the longest timeout");
    }

    const std::size_t m_maxSessions;
    const std::size_t m_maxTransfers;
    const std::size_t m_maxWaits;
    Receiver m_rx;
    Sender m_tx;
    TimePoint m_now{TimePoint{} + std::chrono::hours(1)};
    Frame m_current;
    std::map<Address, Receiver::FlowControl> m_table;
    std::map<Address, Heard> m_heard;
    struct Open {
        std::size_t size{0}; // announced
        Address answer;      // where its flow controls go
    };
    std::map<Address, Open> m_open; // indicated and not yet ended
    std::map<TransferId, Sent> m_sent;
    std::vector<TransferId> m_given; // transfers with a frame given and not yet reported
    std::uint8_t m_nextStart{0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    fuzz::Input in(p_data, p_size);
    Run run(in);
    while (!in.empty()) {
        run.step(in);
    }
    run.drain();
    return 0;
}
