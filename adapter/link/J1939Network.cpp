#include "adapter/link/J1939Network.h"

#include <utility>

namespace velkorrp {

J1939Network::J1939Network(bool p_reassembles) : m_reassembles(p_reassembles) {}

void J1939Network::apply(j1939::Actions& p_actions, std::vector<j1939::Message>* p_whole, Finished& p_finished) {
    for (j1939::Frame& frame : p_actions.send) {
        m_frames.push_back(frame);
    }
    if (p_whole != nullptr) {
        for (j1939::Message& message : p_actions.deliver) {
            p_whole->push_back(std::move(message));
        }
    }
    for (const j1939::TransferOutcome& outcome : p_actions.transfers) {
        const auto found = m_transfers.find(outcome.id);
        if (found != m_transfers.end()) {
            p_finished.emplace_back(std::move(found->second), outcome.result == j1939::TransferResult::Completed);
            m_transfers.erase(found);
        }
    }
    bool claimsChanged = false;
    for (const j1939::ClaimOutcome& outcome : p_actions.claims) {
        const bool ours = outcome.result == j1939::ClaimResult::Claimed;
        m_claims[outcome.address] = ours ? ClaimState::Claimed : ClaimState::Lost;
        // RTS/CTS transfers are taken only to an address the client holds.
        m_receiver.setHeld(outcome.address, ours);
        claimsChanged = true;
    }
    if (claimsChanged) {
        m_claimChanged.notify_all();
    }
}

J1939Network::FromBus J1939Network::fromBus(const j1939::Frame& p_frame, Clock::time_point p_now) {
    FromBus result;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The sender hears the answers to its transfers whoever reassembles; the claimer hears claims and
    // requests; the receiver runs only when the library reassembles.
    j1939::Actions actions = m_sender.onFrame(p_frame, p_now);
    actions.append(m_claimer.onFrame(p_frame, p_now));
    if (m_reassembles) {
        actions.append(m_receiver.onFrame(p_frame, p_now));
        result.taken = j1939::TransportReceiver::takes(p_frame);
    }
    apply(actions, &result.whole, result.finished);
    result.framesToSend = !m_frames.empty();
    return result;
}

bool J1939Network::startTransfer(const j1939::Message& p_whole, bool p_broadcast, std::unique_ptr<Message>& p_sent,
                                 Clock::time_point p_now) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    j1939::TransportSender::Started started = m_sender.start(p_whole, p_broadcast, p_now);
    if (!started.id) {
        return false;
    }
    m_transfers.emplace(*started.id, std::move(p_sent));
    Finished none;
    apply(started.actions, nullptr, none);
    return true;
}

J1939Network::Finished J1939Network::tick(Clock::time_point p_now) {
    Finished finished;
    const std::lock_guard<std::mutex> lock(m_mutex);
    j1939::Actions actions = m_sender.onTime(p_now);
    actions.append(m_claimer.onTime(p_now));
    actions.append(m_receiver.onTime(p_now));
    apply(actions, nullptr, finished);
    return finished;
}

std::optional<J1939Network::Clock::time_point> J1939Network::deadline() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<Clock::time_point> earliest;
    for (const std::optional<Clock::time_point> next : {m_sender.deadline(), m_claimer.deadline(), m_receiver.deadline()}) {
        if (next && (!earliest || *next < *earliest)) {
            earliest = next;
        }
    }
    return earliest;
}

std::optional<j1939::Frame> J1939Network::takeFrame() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.empty()) {
        return std::nullopt;
    }
    j1939::Frame frame = m_frames.front();
    m_frames.pop_front();
    return frame;
}

bool J1939Network::hasFrame() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_frames.empty();
}

void J1939Network::claim(std::uint8_t p_address, std::uint64_t p_name, Clock::time_point p_now) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    j1939::Actions actions;
    if (m_claimer.claim(CLIENT, p_address, p_name, p_now, actions)) {
        m_claims[p_address] = ClaimState::Claiming;
    }
    Finished none;
    apply(actions, nullptr, none);
}

J1939Network::ClaimState J1939Network::awaitClaim(std::uint8_t p_address, Clock::time_point p_deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_claimChanged.wait_until(lock, p_deadline, [&] {
        const auto found = m_claims.find(p_address);
        return m_stopped || found == m_claims.end() || found->second != ClaimState::Claiming;
    });
    const auto found = m_claims.find(p_address);
    return found == m_claims.end() ? ClaimState::None : found->second;
}

bool J1939Network::addressLost(std::uint8_t p_address) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_claims.find(p_address);
    return found != m_claims.end() && found->second == ClaimState::Lost;
}

std::vector<std::unique_ptr<Message>> J1939Network::releaseAll(Clock::time_point p_now) {
    std::vector<std::unique_ptr<Message>> unsent;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_claimer.releaseAll(CLIENT);
    for (const auto& [address, state] : m_claims) {
        m_receiver.setHeld(address, false);
    }
    m_claims.clear();
    for (auto& [id, message] : m_transfers) {
        static_cast<void>(m_sender.cancel(id, p_now));
        unsent.push_back(std::move(message));
    }
    m_transfers.clear();
    m_frames.clear();
    return unsent;
}

void J1939Network::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_claimChanged.notify_all();
}

} // namespace velkorrp
