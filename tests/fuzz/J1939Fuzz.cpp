// The J1939 state machines (transport receive and send, address claim) under arbitrary frames, calls
// and times, all three fed every frame as the link feeds them.
//
// Laws:
// - nothing is delivered that was not announced and completed: a delivered message matches the last
//   announcement (BAM to 255, RTS to the held address) from its sender to its destination, in group
//   number, priority and size, and each of its packets is the first packet of that number fed since;
//   no message is above 1785 bytes;
// - no session outlives its timeouts: a deadline is never further than the longest timeout (T2, T3)
//   from now, and after onTime nothing overdue is left (a sender's packet due at once excepted, which
//   a bounded number of calls writes);
// - memory is bounded: sessions, reserved bytes and transfers stay within the limits given;
// - every started transfer ends exactly once, every outcome names a running one, and when time runs
//   on without frames every transfer ends, every session goes, every claim is decided;
// - a claim is decided Claimed no sooner than 250 ms after it was made, and only for the holder that
//   holds it then; a lost claim goes with a Cannot Claim carrying the loser's NAME, from 254.
#include "FuzzInput.h"

#include "adapter/j1939/AddressClaimer.h"
#include "adapter/j1939/TransportReceiver.h"
#include "adapter/j1939/TransportSender.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace {

using fuzz::Bytes;
using namespace velkorrp::j1939;
using std::chrono::milliseconds;

constexpr std::uint8_t OTHER = 0xF0;

struct Announcement {
    std::uint8_t priority{0};
    std::uint32_t pgn{0};
    std::size_t size{0};
    std::map<std::size_t, std::array<std::uint8_t, 7>> packets; // the first of each number since
};

class Run {
public:
    explicit Run(fuzz::Input& p_in)
        : m_held(p_in.byte()), m_maxSessions(p_in.byte() % 8 + 1), m_maxTransfers(p_in.byte() % 8 + 1),
          m_receiver(m_maxSessions), m_sender(m_maxTransfers) {
        m_receiver.setHeld(m_held, true);
    }

    std::uint8_t pick(std::uint8_t p_selector) const {
        switch (p_selector % 4) {
        case 0:
            return GLOBAL_ADDRESS;
        case 1:
            return m_held;
        case 2:
            return OTHER;
        default:
            return p_selector;
        }
    }

    void step(fuzz::Input& p_in) {
        switch (p_in.byte() % 9) {
        case 0: {
            // A TP.CM: sender, destination, control, size, packets (0: as many as the size needs), the
            // packets a CTS may ask, group number, priority.
            const std::uint8_t source = p_in.byte() % 4;
            const std::uint8_t destination = pick(p_in.byte());
            static constexpr std::array<std::uint8_t, 6> CONTROLS{CM_RTS, CM_CTS, CM_EOM_ACK, CM_BAM, CM_ABORT, 0x12};
            const std::uint8_t control = CONTROLS[p_in.byte() % CONTROLS.size()];
            const std::uint16_t size = p_in.u16() % 2048;
            const std::uint8_t packets = p_in.byte();
            const std::uint8_t perCts = p_in.byte();
            const std::uint16_t pgn = p_in.u16();
            const Bytes data{control,
                             static_cast<std::uint8_t>(size),
                             static_cast<std::uint8_t>(size >> 8),
                             packets == 0 ? static_cast<std::uint8_t>((size + 6) / 7) : packets,
                             perCts,
                             static_cast<std::uint8_t>(pgn),
                             static_cast<std::uint8_t>(pgn >> 8),
                             0};
            frame(Frame::make(p_in.byte(), PGN_TP_CM, source, destination, data));
            break;
        }
        case 1: {
            const std::uint8_t source = p_in.byte() % 4;
            const std::uint8_t destination = pick(p_in.byte());
            Bytes data{static_cast<std::uint8_t>(p_in.byte() % 12)};
            const Bytes rest = p_in.bytes(7);
            data.insert(data.end(), rest.begin(), rest.end());
            data.resize(8, 0xFF);
            frame(Frame::make(7, PGN_TP_DT, source, destination, data));
            break;
        }
        case 2:
            m_now += milliseconds(p_in.u16() % 3000);
            tick();
            break;
        case 3: {
            const std::uint32_t low = p_in.u16();
            const std::uint32_t identifier = low | (std::uint32_t{p_in.u16()} << 16);
            frame(Frame::fromIdentifier(identifier, p_in.bytes(p_in.byte() % 9)));
            break;
        }
        case 4: {
            Message message;
            message.destination = pick(p_in.byte());
            const std::uint8_t flags = p_in.byte();
            message.source = static_cast<std::uint8_t>(0xF8 + (flags >> 1) % 4);
            message.priority = static_cast<std::uint8_t>(flags >> 4);
            const std::size_t size = p_in.u16() % 2000;
            message.data.assign(size, p_in.byte());
            message.pgn = p_in.u16();
            TransportSender::Started started = m_sender.start(message, (flags & 1) != 0, m_now);
            const bool fits = message.data.size() >= 9 && message.data.size() <= 1785 &&
                              message.source < NULL_ADDRESS &&
                              (message.destination < NULL_ADDRESS || message.destination == GLOBAL_ADDRESS ||
                               (flags & 1) != 0);
            FUZZ_CHECK(!started.id || fits, "only a message of 9 to 1785 bytes from an address is sent");
            if (started.id) {
                FUZZ_CHECK(m_running.insert(*started.id).second, "a transfer's id is new");
            }
            process(std::move(started.actions));
            break;
        }
        case 5: {
            const HolderId holder = p_in.byte() % 3;
            const std::uint8_t address = pick(p_in.byte());
            std::uint64_t name = 0;
            for (int i = 0; i < 8; ++i) {
                name = (name << 8) | p_in.byte();
            }
            Actions out;
            if (m_claimer.claim(holder, address, name, m_now, out)) {
                const std::optional<AddressClaimer::Holding> holding = m_claimer.holding(address);
                if (holding && holding->holder == holder) {
                    m_claimedAt[address] = m_now;
                }
            } else {
                FUZZ_CHECK(address > HIGHEST_CLAIMABLE_ADDRESS, "every address up to 253 can be claimed");
            }
            process(std::move(out));
            break;
        }
        case 6: {
            const std::uint8_t selector = p_in.byte();
            const std::uint8_t argument = p_in.byte();
            if ((selector & 1) != 0) {
                m_claimer.release(argument % 3, pick(selector >> 1));
            } else if (!m_running.empty()) {
                const TransferId id = *std::next(m_running.begin(), argument % static_cast<std::ptrdiff_t>(m_running.size()));
                const Actions out = m_sender.cancel(id, m_now);
                FUZZ_CHECK(out.transfers.size() == 1 && out.transfers[0].id == id &&
                               out.transfers[0].result == TransferResult::Cancelled,
                           "a cancelled transfer ends at once");
                process(Actions(out));
            }
            break;
        }
        case 7: {
            const std::uint8_t source = pick(p_in.byte());
            Bytes name = p_in.bytes(8);
            name.resize(8, 0);
            frame(Frame::make(6, PGN_ADDRESS_CLAIMED, source, GLOBAL_ADDRESS, name));
            break;
        }
        default: {
            const std::uint8_t destination = pick(p_in.byte());
            const Bytes requested = (p_in.byte() & 1) != 0 ? Bytes{0x00, 0xEE, 0x00} : Bytes{0xEC, 0xFE, 0x00};
            frame(Frame::make(6, PGN_REQUEST, p_in.byte(), destination, requested));
            break;
        }
        }
        checkBounds();
    }

    // Time runs on without frames, each machine called at its deadlines: everything ends.
    void drain() {
        for (std::size_t calls = 0;; ++calls) {
            std::optional<TimePoint> next;
            for (const std::optional<TimePoint> deadline :
                 {m_receiver.deadline(), m_sender.deadline(), m_claimer.deadline()}) {
                if (deadline && (!next || *deadline < *next)) {
                    next = deadline;
                }
            }
            if (!next) {
                break;
            }
            FUZZ_CHECK(calls <= 100000, "the deadlines come to an end");
            m_now = std::max(m_now, *next);
            tick();
        }
        FUZZ_CHECK(m_receiver.sessionCount() == 0, "no session is held forever");
        FUZZ_CHECK(m_sender.transferCount() == 0 && m_running.empty(), "every transfer ends");
    }

private:
    void frame(const Frame& p_frame) {
        model(p_frame);
        process(m_receiver.onFrame(p_frame, m_now));
        process(m_sender.onFrame(p_frame, m_now));
        process(m_claimer.onFrame(p_frame, m_now));
    }

    // What the receiver may deliver, kept as plainly as the laws say it.
    void model(const Frame& p_frame) {
        if (p_frame.source >= NULL_ADDRESS || p_frame.length != 8) {
            return;
        }
        const auto key = std::make_pair(p_frame.source, p_frame.destination);
        if (p_frame.pgn == PGN_TP_CM) {
            const bool bam = p_frame.bytes[0] == CM_BAM && p_frame.destination == GLOBAL_ADDRESS;
            const bool rts = p_frame.bytes[0] == CM_RTS && p_frame.destination == m_held &&
                             m_held <= HIGHEST_CLAIMABLE_ADDRESS;
            if (bam || rts) {
                Announcement announcement;
                announcement.priority = p_frame.priority;
                announcement.pgn = readPgn(p_frame.data().subspan(5));
                announcement.size = p_frame.bytes[1] | (std::size_t{p_frame.bytes[2]} << 8);
                m_announced[key] = announcement;
            }
        } else if (p_frame.pgn == PGN_TP_DT) {
            const auto found = m_announced.find(key);
            if (found != m_announced.end()) {
                std::array<std::uint8_t, 7> packet{};
                std::copy_n(p_frame.bytes.begin() + 1, 7, packet.begin());
                found->second.packets.emplace(p_frame.bytes[0], packet);
            }
        }
    }

    void tick() {
        process(m_receiver.onTime(m_now));
        process(m_claimer.onTime(m_now));
        // A sender writes one packet a call; the packets due at once are written by calling again.
        for (std::size_t calls = 0; m_sender.deadline() && *m_sender.deadline() <= m_now; ++calls) {
            FUZZ_CHECK(calls <= m_maxTransfers * (MAX_PACKETS + 2), "the packets due at once come to an end");
            process(m_sender.onTime(m_now));
        }
        FUZZ_CHECK(!m_receiver.deadline() || *m_receiver.deadline() > m_now, "nothing overdue is left");
        FUZZ_CHECK(!m_claimer.deadline() || *m_claimer.deadline() > m_now, "no claim is left overdue");
    }

    void process(Actions&& p_actions) {
        for (const Message& message : p_actions.deliver) {
            FUZZ_CHECK(message.data.size() <= MAX_TRANSPORT_SIZE, "no message above 1785 bytes");
            const auto found = m_announced.find(std::make_pair(message.source, message.destination));
            FUZZ_CHECK(found != m_announced.end(), "a delivered message was announced");
            const Announcement& announcement = found->second;
            FUZZ_CHECK(message.pgn == announcement.pgn && message.priority == announcement.priority &&
                           message.data.size() == announcement.size,
                       "a delivered message is what was announced");
            for (std::size_t offset = 0; offset < message.data.size(); offset += 7) {
                const auto packet = announcement.packets.find(offset / 7 + 1);
                FUZZ_CHECK(packet != announcement.packets.end(), "every packet of a delivered message came");
                const std::size_t count = std::min<std::size_t>(7, message.data.size() - offset);
                FUZZ_CHECK(std::equal(packet->second.begin(), packet->second.begin() + static_cast<std::ptrdiff_t>(count),
                                      message.data.begin() + static_cast<std::ptrdiff_t>(offset)),
                           "a delivered message holds its packets' bytes");
            }
            FUZZ_CHECK(message.time == m_now, "a message is stamped when its last packet came");
            // The next message from this sender needs its own announcement.
            m_announced.erase(found);
        }
        for (const TransferOutcome& outcome : p_actions.transfers) {
            FUZZ_CHECK(m_running.erase(outcome.id) == 1, "a transfer ends once, and only one that runs");
        }
        for (const ClaimOutcome& outcome : p_actions.claims) {
            if (outcome.result == ClaimResult::Claimed) {
                const std::optional<AddressClaimer::Holding> holding = m_claimer.holding(outcome.address);
                FUZZ_CHECK(holding && holding->holder == outcome.holder &&
                               holding->state == AddressClaimer::State::Claimed,
                           "a claimed address is held by its claimer");
                FUZZ_CHECK(m_now - m_claimedAt[outcome.address] >= AddressClaimer::CLAIM_WAIT,
                           "an address is claimed no sooner than 250 ms after the claim");
            } else {
                const bool cannotClaim = std::any_of(p_actions.send.begin(), p_actions.send.end(), [](const Frame& p_f) {
                    return p_f.pgn == PGN_ADDRESS_CLAIMED && p_f.source == NULL_ADDRESS;
                });
                FUZZ_CHECK(cannotClaim, "a lost claim is told with Cannot Claim");
            }
        }
        for (const Frame& sent : p_actions.send) {
            FUZZ_CHECK(sent.length == 8, "every frame the machines write has eight bytes");
            FUZZ_CHECK(sent.pgn != PGN_TP_DT || (sent.bytes[0] >= 1 && sent.source >= 0xF8),
                       "packets are numbered from 1 and come from our own transfers");
        }
    }

    void checkBounds() const {
        FUZZ_CHECK(m_receiver.sessionCount() <= m_maxSessions, "sessions stay within their limit");
        FUZZ_CHECK(m_receiver.heldBytes() <= m_maxSessions * MAX_TRANSPORT_SIZE, "reserved bytes stay bounded");
        FUZZ_CHECK(m_sender.transferCount() <= m_maxTransfers, "transfers stay within their limit");
        FUZZ_CHECK(m_sender.transferCount() == m_running.size(), "the sender holds exactly the running transfers");
        const auto within = [this](std::optional<TimePoint> p_deadline) {
            return !p_deadline || *p_deadline <= m_now + TransportReceiver::T2;
        };
        FUZZ_CHECK(within(m_receiver.deadline()) && within(m_sender.deadline()) && within(m_claimer.deadline()),
                   "no deadline beyond the longest timeout");
    }

    const std::uint8_t m_held;
    const std::size_t m_maxSessions;
    const std::size_t m_maxTransfers;
    TransportReceiver m_receiver;
    TransportSender m_sender;
    AddressClaimer m_claimer;
    TimePoint m_now{TimePoint{} + std::chrono::hours(1)};
    std::map<std::pair<std::uint8_t, std::uint8_t>, Announcement> m_announced;
    std::set<TransferId> m_running;
    std::map<std::uint8_t, TimePoint> m_claimedAt;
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
