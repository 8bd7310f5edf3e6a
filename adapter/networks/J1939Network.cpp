#include "adapter/networks/J1939Network.h"

#include "VelkorRP.h"
#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/J1939Framer.h"
#include "adapter/pipeline/DebugLog.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace velkorrp {

namespace {

// Command 19's data: the address, the NAME, and an optional blocking byte.
constexpr std::size_t NAME_SIZE = 8;
constexpr std::size_t CLAIM_DATA_SIZE = 1 + NAME_SIZE;
constexpr std::uint8_t CLAIM_BLOCKING = 0;
constexpr std::uint8_t CLAIM_IN_BACKGROUND = 2;
// A claim's outcome is known CLAIM_WAIT (250 ms) after it went out; the rest covers a writer that a
// busy machine lets run late, so that a client is not told 146 for a claim that was never contested.
constexpr std::chrono::seconds CLAIM_OUTCOME_WAIT{5};
// The source address of a J1939 send, in the send format: PGN (3), priority, source, destination.
constexpr std::size_t SEND_SOURCE_BYTE = 4;

j1939::Frame frameOf(std::span<const std::uint8_t> p_payload) {
    const std::size_t count = std::min<std::size_t>(p_payload[CABLE_HEADER_SIZE - 1], CABLE_MAX_DATA);
    return j1939::Frame::fromIdentifier(readCableIdentifier(p_payload), p_payload.subspan(CABLE_HEADER_SIZE, count));
}

Network::Whole wholeOf(const j1939::Message& p_message, Holder p_except) {
    return {J1939Framer::receiveFormat(p_message), J1939Framer::HEADER_SIZE, p_except, p_message.time};
}

// "PGN FEEC from 249 to 0, reason 3 (a timeout occurred)"
std::string transportText(std::uint32_t p_pgn, std::uint8_t p_source, std::uint8_t p_destination,
                          std::uint8_t p_reason) {
    char text[160];
    std::snprintf(text, sizeof text, "PGN %04X from %u to %u, reason %u (%s)", static_cast<unsigned>(p_pgn),
                  static_cast<unsigned>(p_source), static_cast<unsigned>(p_destination),
                  static_cast<unsigned>(p_reason), j1939::abortReasonText(p_reason));
    return text;
}

} // namespace

J1939Network::J1939Network(QueueSignal& p_writerSignal) : m_writerSignal(p_writerSignal) {}

// --- clients ------------------------------------------------------------------------------------

void J1939Network::join(Holder p_holder, bool p_reassembles) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_holders[p_holder] = p_reassembles;
}

std::vector<std::unique_ptr<Message>> J1939Network::leave(Holder p_holder, Clock::time_point p_now) {
    std::vector<std::unique_ptr<Message>> unsent;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_holders.erase(p_holder);
        m_bamSpacing.erase(p_holder);
        m_claimer.releaseAll(p_holder);
        std::set<std::uint8_t> addresses;
        for (auto it = m_claims.begin(); it != m_claims.end();) {
            if (it->first.first == p_holder) {
                addresses.insert(it->first.second);
                it = m_claims.erase(it);
            } else {
                ++it;
            }
        }
        for (const std::uint8_t address : addresses) {
            updateHeld(address);
        }
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (it->second.holder == p_holder) {
                static_cast<void>(m_sender.cancel(it->first, p_now));
                unsent.push_back(std::move(it->second.message));
                std::erase(m_lastTaken, it->first);
                it = m_transfers.erase(it);
            } else {
                ++it;
            }
        }
        m_waiting.giveBack(p_holder, unsent);
        std::erase_if(m_ended, [&](const Ended& p_ended) { return p_ended.holder == p_holder; });
    }
    // A claim the client waits for ends now.
    m_claimChanged.notify_all();
    return unsent;
}

std::int16_t J1939Network::admit(Holder p_holder, std::span<const std::uint8_t> p_message) const {
    if (p_message.size() > J1939Framer::MAX_SEND_SIZE) {
        return ERR_MESSAGE_TOO_LONG;
    }
    // A source address this client claimed and lost is no longer its to send from.
    if (p_message.size() > SEND_SOURCE_BYTE &&
        claimState(p_holder, p_message[SEND_SOURCE_BYTE]) == ClaimState::Lost) {
        return ERR_ADDRESS_LOST;
    }
    return 0;
}

std::optional<std::int16_t> J1939Network::command(Holder p_holder, std::int16_t p_number, const std::uint8_t* p_data,
                                                  std::int16_t p_size, bool p_lineUp) {
    switch (p_number) {
    case RP1210_Protect_J1939_Address:
        return protectAddress(p_holder, p_data, p_size, p_lineUp);
    case RP1210_Release_J1939_Address:
        return releaseAddress(p_holder, p_data, p_size);
    case RP1210_Set_J1939_Interpacket_Time:
        return setBamSpacing(p_holder, p_data, p_size);
    default:
        return std::nullopt;
    }
}

std::int16_t J1939Network::releaseAddress(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size) {
    if (p_data == nullptr || p_size < 1) {
        return ERR_INVALID_COMMAND;
    }
    const std::uint8_t address = p_data[0];
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_claims.erase({p_holder, address}) == 0) {
            return ERR_ADDRESS_NEVER_CLAIMED;
        }
        // J1939 has no message that gives an address up: the cable just stops defending it.
        m_claimer.release(p_holder, address);
        updateHeld(address);
    }
    // A blocking claim of the same address ends now.
    m_claimChanged.notify_all();
    return 0;
}

std::int16_t J1939Network::setBamSpacing(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size) {
    // [0..3]: milliseconds, least significant byte first.
    if (p_data == nullptr || p_size < 4) {
        return ERR_INVALID_COMMAND;
    }
    const std::uint32_t asked = static_cast<std::uint32_t>(p_data[0]) | (static_cast<std::uint32_t>(p_data[1]) << 8) |
                                (static_cast<std::uint32_t>(p_data[2]) << 16) |
                                (static_cast<std::uint32_t>(p_data[3]) << 24);
    // J1939-21 allows 50 to 200 ms between a BAM's packets: a host asking for less gets the fastest
    // the standard allows, one asking for more the slowest, rather than a refusal it may not expect.
    const auto spacing = std::clamp(std::chrono::milliseconds(asked), j1939::TransportSender::MIN_BAM_SPACING,
                                    j1939::TransportSender::MAX_BAM_SPACING);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_bamSpacing[p_holder] = spacing;
    return 0;
}

std::int16_t J1939Network::protectAddress(Holder p_holder, const std::uint8_t* p_data, std::int16_t p_size,
                                          bool p_lineUp) {
    if (p_data == nullptr || p_size < static_cast<std::int16_t>(CLAIM_DATA_SIZE) ||
        p_size > static_cast<std::int16_t>(CLAIM_DATA_SIZE + 1) || p_data[0] > j1939::HIGHEST_CLAIMABLE_ADDRESS) {
        return ERR_INVALID_COMMAND;
    }
    const std::uint8_t blocking = p_size > static_cast<std::int16_t>(CLAIM_DATA_SIZE) ? p_data[CLAIM_DATA_SIZE] : 0;
    if (blocking != CLAIM_BLOCKING && blocking != CLAIM_IN_BACKGROUND) {
        return ERR_INVALID_COMMAND;
    }
    if (!p_lineUp) {
        return ERR_COULD_NOT_TX_ADDRESS_CLAIMED;
    }
    const std::uint64_t name = j1939::AddressClaimer::nameOf(std::span<const std::uint8_t>(p_data + 1, NAME_SIZE));
    const std::uint8_t address = p_data[0];
    const std::pair<Holder, std::uint8_t> key{p_holder, address};
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || !m_holders.contains(p_holder)) {
            return ERR_CLIENT_DISCONNECTED;
        }
        // The cable protects at most MAX_ADDRESSES addresses; claiming one again is no new one.
        std::set<std::uint8_t> protectedAddresses;
        for (const auto& [claimKey, state] : m_claims) {
            if (state != ClaimState::Lost) {
                protectedAddresses.insert(claimKey.second);
            }
        }
        if (!protectedAddresses.contains(address) && protectedAddresses.size() >= MAX_ADDRESSES) {
            return ERR_ADDRESS_CLAIM_FAILED;
        }
        j1939::Actions actions;
        if (m_claimer.claim(p_holder, address, name, Clock::now(), actions)) {
            m_claims[key] = ClaimState::Claiming;
        }
        apply(actions, m_whole);
    }
    m_writerSignal.notify();
    if (blocking == CLAIM_IN_BACKGROUND) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_claimChanged.wait_until(lock, Clock::now() + CLAIM_OUTCOME_WAIT, [&] {
        const auto found = m_claims.find(key);
        return m_stopped || found == m_claims.end() || found->second != ClaimState::Claiming;
    });
    const auto found = m_claims.find(key);
    if (found == m_claims.end() || m_stopped) {
        return ERR_CLIENT_DISCONNECTED;
    }
    switch (found->second) {
    case ClaimState::Claimed:
        return 0;
    case ClaimState::Lost:
        return ERR_ADDRESS_CLAIM_FAILED;
    case ClaimState::None:
    case ClaimState::Claiming:
        break;
    }
    return ERR_COULD_NOT_TX_ADDRESS_CLAIMED;
}

J1939Network::ClaimState J1939Network::claimState(Holder p_holder, std::uint8_t p_address) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_claims.find({p_holder, p_address});
    return found == m_claims.end() ? ClaimState::None : found->second;
}

// --- what the machines ask for --------------------------------------------------------------------

void J1939Network::logEvents(const j1939::Actions& p_actions) const noexcept {
    try {
        for (const j1939::Frame& frame : p_actions.send) {
            // TP.Conn_Abort: [0] 255, [1] the reason, [5..7] the group.
            if (frame.pgn == j1939::PGN_TP_CM && frame.length == j1939::FRAME_DATA_SIZE &&
                frame.bytes[0] == j1939::CM_ABORT) {
                const std::uint32_t pgn = j1939::readPgn(frame.data().subspan(5));
                g_debugLog.write(m_logName,
                                 "J1939 transport abort sent: " +
                                     transportText(pgn, frame.source, frame.destination, frame.bytes[1]));
            }
        }
        for (const j1939::TransferOutcome& outcome : p_actions.transfers) {
            const auto found = m_transfers.find(outcome.id);
            if (outcome.result != j1939::TransferResult::Aborted || found == m_transfers.end()) {
                continue;
            }
            const j1939::Message& whole = found->second.whole;
            g_debugLog.write(m_logName, "J1939 transport aborted by its receiver: " +
                                            transportText(whole.pgn, whole.source, whole.destination,
                                                          static_cast<std::uint8_t>(outcome.reason)));
        }
        for (const j1939::ClaimOutcome& outcome : p_actions.claims) {
            g_debugLog.write(m_logName, outcome.result == j1939::ClaimResult::Claimed
                                            ? "J1939 address " + std::to_string(outcome.address) + " claimed"
                                            : "J1939 address " + std::to_string(outcome.address) +
                                                  " lost to a lower NAME");
        }
    } catch (...) {
        // The log never stops the network.
    }
}

void J1939Network::apply(j1939::Actions& p_actions, std::vector<Whole>& p_whole) {
    if (g_debugLog.logs(DebugLog::CONNECTIONS)) {
        logEvents(p_actions);
    }
    for (const j1939::Frame& frame : p_actions.send) {
        m_frames.push_back({frame, {}});
    }
    for (j1939::Message& message : p_actions.deliver) {
        p_whole.push_back(wholeOf(message, NO_HOLDER));
    }
    for (const j1939::TransferOutcome& outcome : p_actions.transfers) {
        const auto found = m_transfers.find(outcome.id);
        if (found == m_transfers.end()) {
            continue;
        }
        if (outcome.result == j1939::TransferResult::Completed && found->second.broadcast) {
            // The BAM's last packet was handed over with this outcome: the transfer ends when the
            // line has taken it.
            const auto last = std::find_if(m_frames.rbegin(), m_frames.rend(), [&](const Queued& p_queued) {
                return p_queued.frame.pgn == j1939::PGN_TP_DT && p_queued.frame.source == found->second.whole.source;
            });
            if (last != m_frames.rend()) {
                last->completes.push_back(outcome.id);
                continue;
            }
        }
        const bool completed = outcome.result == j1939::TransferResult::Completed;
        end(found->second, completed ? std::int16_t{0} : std::int16_t{ERR_MESSAGE_NOT_SENT},
            static_cast<std::uint8_t>(outcome.reason));
        m_transfers.erase(found);
    }
    bool claimsChanged = false;
    for (const j1939::ClaimOutcome& outcome : p_actions.claims) {
        const auto found = m_claims.find({outcome.holder, outcome.address});
        if (found == m_claims.end()) {
            continue; // released meanwhile
        }
        found->second = outcome.result == j1939::ClaimResult::Claimed ? ClaimState::Claimed : ClaimState::Lost;
        updateHeld(outcome.address);
        claimsChanged = true;
    }
    if (claimsChanged) {
        m_claimChanged.notify_all();
    }
}

void J1939Network::end(Transfer& p_transfer, std::int16_t p_result, std::uint8_t p_reason) {
    if (p_result == 0) {
        // What one client sent reaches the other reassembling clients.
        m_whole.push_back(wholeOf(p_transfer.whole, p_transfer.holder));
        m_whole.back().time = Clock::now();
    }
    Ended ended;
    ended.holder = p_transfer.holder;
    ended.message = std::move(p_transfer.message);
    ended.result = p_result;
    ended.reason = p_result == 0 ? std::uint8_t{0} : p_reason;
    m_ended.push_back(std::move(ended));
}

void J1939Network::updateHeld(std::uint8_t p_address) {
    // RTS/CTS transfers are answered here only to an address that a reassembling client holds; a
    // packetizing client answers its own.
    bool held = false;
    for (const auto& [key, state] : m_claims) {
        const auto holder = m_holders.find(key.first);
        held = held || (key.second == p_address && state == ClaimState::Claimed && holder != m_holders.end() &&
                        holder->second);
    }
    m_receiver.setHeld(p_address, held);
}

bool J1939Network::takes(std::span<const std::uint8_t> p_payload) const {
    return p_payload.size() >= CABLE_PAYLOAD_SIZE && j1939::TransportReceiver::takes(frameOf(p_payload));
}

// --- reader -------------------------------------------------------------------------------------

Network::FromBus J1939Network::fromBus(std::span<const std::uint8_t> p_payload, Clock::time_point p_now) {
    FromBus result;
    if (p_payload.size() < CABLE_PAYLOAD_SIZE) {
        return result;
    }
    const j1939::Frame frame = frameOf(p_payload);
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t endedBefore = m_ended.size();
    const std::size_t framesBefore = m_frames.size();
    // The sender hears the answers to its transfers, the claimer claims and requests, the receiver the
    // transports of others.
    j1939::Actions actions = m_sender.onFrame(frame, p_now);
    actions.append(m_claimer.onFrame(frame, p_now));
    actions.append(m_receiver.onFrame(frame, p_now));
    result.taken = j1939::TransportReceiver::takes(frame);
    apply(actions, result.whole);
    const bool deadlineMoved = m_writerDeadline.moved(earliest());
    result.wakeWriter = m_frames.size() > framesBefore || m_ended.size() > endedBefore || !m_whole.empty() ||
                        deadlineMoved;
    return result;
}

// --- writer -------------------------------------------------------------------------------------

bool J1939Network::startTransfer(Holder p_holder, std::unique_ptr<Message>& p_message, Clock::time_point p_now) {
    std::optional<J1939Framer::Transport> transport = J1939Framer::transportOf(*p_message);
    if (!transport) {
        return false;
    }
    Transfer transfer{p_holder, std::move(p_message), std::move(transport->whole), transport->broadcast};
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A connected transfer to an address that another client of this cable holds never reaches the
    // wire: it completes here.
    if (!transfer.broadcast) {
        const std::optional<j1939::AddressClaimer::Holding> holding = m_claimer.holding(transfer.whole.destination);
        if (holding && holding->holder != p_holder && holding->state == j1939::AddressClaimer::State::Claimed) {
            end(transfer, 0, 0);
            return true;
        }
    }
    m_waiting.add(std::move(transfer), [&](Transfer& p_transfer) { return begin(p_transfer, p_now); });
    return true;
}

bool J1939Network::begin(Transfer& p_transfer, Clock::time_point p_now) {
    if (m_sender.transferCount() >= j1939::TransportSender::DEFAULT_MAX_TRANSFERS) {
        return false; // waits for room
    }
    const auto spacing = m_bamSpacing.find(p_transfer.holder);
    j1939::TransportSender::Started started =
        m_sender.start(p_transfer.whole, p_transfer.broadcast, p_now,
                       spacing != m_bamSpacing.end() ? spacing->second : j1939::TransportSender::BAM_SPACING);
    if (!started.id) {
        // Not a message the transport protocol can carry (a source or destination it cannot use).
        end(p_transfer, ERR_MESSAGE_TOO_LONG, 0);
        return true;
    }
    const j1939::TransferId id = *started.id;
    m_transfers.emplace(id, std::move(p_transfer));
    apply(started.actions, m_whole);
    return true;
}

bool J1939Network::holdsBack(Holder p_holder) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.holds(p_holder);
}

Network::Ticked J1939Network::tick(Clock::time_point p_now) {
    Ticked ticked;
    const std::lock_guard<std::mutex> lock(m_mutex);
    j1939::Actions actions = m_sender.onTime(p_now);
    actions.append(m_claimer.onTime(p_now));
    actions.append(m_receiver.onTime(p_now));
    apply(actions, m_whole);
    // Transfers that found no room begin as room comes, in their order.
    m_waiting.startWaiting([&](Transfer& p_transfer) { return begin(p_transfer, p_now); });
    ticked.whole = std::exchange(m_whole, {});
    ticked.ended = std::exchange(m_ended, {});
    return ticked;
}

std::optional<Network::Clock::time_point> J1939Network::earliest() const {
    std::optional<Clock::time_point> first;
    for (const std::optional<Clock::time_point> next : {m_sender.deadline(), m_claimer.deadline(), m_receiver.deadline()}) {
        if (next && (!first || *next < *first)) {
            first = next;
        }
    }
    return first;
}

std::optional<Network::Clock::time_point> J1939Network::deadline() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_writerDeadline.told(earliest());
}

std::optional<Network::OutFrame> J1939Network::takeFrame() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.empty()) {
        return std::nullopt;
    }
    const Queued queued = m_frames.front();
    m_frames.pop_front();
    m_lastTaken = queued.completes;
    OutFrame out;
    static_cast<void>(writeCablePayload(queued.frame.identifier(), queued.frame.data(), out.payload));
    // The client a frame speaks for: the one whose transfer it carries, or the one holding its source.
    const bool transport = queued.frame.pgn == j1939::PGN_TP_DT || queued.frame.pgn == j1939::PGN_TP_CM;
    for (const auto& [id, transfer] : m_transfers) {
        if (transport && transfer.whole.source == queued.frame.source) {
            out.origin = transfer.holder;
        }
    }
    if (out.origin == NO_HOLDER) {
        if (const std::optional<j1939::AddressClaimer::Holding> holding = m_claimer.holding(queued.frame.source)) {
            out.origin = holding->holder;
        }
    }
    return out;
}

void J1939Network::written(bool p_ok, std::int16_t p_failure, Clock::time_point p_now) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const j1939::TransferId completes : std::exchange(m_lastTaken, {})) {
        if (const auto found = m_transfers.find(completes); found != m_transfers.end()) {
            end(found->second, p_ok ? std::int16_t{0} : p_failure, 0);
            m_transfers.erase(found);
        }
    }
    if (p_ok) {
        return;
    }
    // The line did not take a packet: no running transfer gets through now. Each fails as a single
    // frame would, and its packets still queued go with it.
    std::set<std::uint8_t> sources;
    for (auto& [id, transfer] : m_transfers) {
        static_cast<void>(m_sender.cancel(id, p_now));
        sources.insert(transfer.whole.source);
        end(transfer, p_failure, 0);
    }
    m_transfers.clear();
    std::erase_if(m_frames, [&](const Queued& p_queued) {
        return (p_queued.frame.pgn == j1939::PGN_TP_DT || p_queued.frame.pgn == j1939::PGN_TP_CM) &&
               sources.contains(p_queued.frame.source);
    });
}

bool J1939Network::hasWork() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_frames.empty() || !m_ended.empty() || !m_whole.empty() || m_writerDeadline.moved();
}

void J1939Network::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_claimChanged.notify_all();
}

} // namespace velkorrp
