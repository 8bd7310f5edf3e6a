#pragma once

#include "adapter/networks/Network.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velkorrp {

// What every network keeps for the link's writer, under the network's own lock.

// The transfers a network could not start yet, in the order their clients gave them (T: a transfer
// with its client's holder and message). A client's later transfers wait behind its first.
template <class T> class WaitingTransfers {
public:
    // Starts p_transfer with p_begin (true: started, or ended at once), or queues it: behind any that
    // wait, or when p_begin has no room for it.
    template <class Begin> void add(T p_transfer, Begin&& p_begin) {
        if (!m_queue.empty() || !p_begin(p_transfer)) {
            m_queue.push_back(std::move(p_transfer));
        }
    }
    // Starts the waiting transfers in their order until one finds no room.
    template <class Begin> void startWaiting(Begin&& p_begin) {
        while (!m_queue.empty() && p_begin(m_queue.front())) {
            m_queue.pop_front();
        }
    }
    bool holds(Holder p_holder) const {
        return std::any_of(m_queue.begin(), m_queue.end(),
                           [&](const T& p_transfer) { return p_transfer.holder == p_holder; });
    }
    // Hands a leaving client's waiting messages back, into p_unsent.
    void giveBack(Holder p_holder, std::vector<std::unique_ptr<Message>>& p_unsent) {
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->holder == p_holder) {
                p_unsent.push_back(std::move(it->message));
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    std::deque<T> m_queue;
};

// The deadline the writer last asked for, and whether a sooner one came since (the reader's frames
// start sessions that end earlier): the writer is woken for it until it asks again.
class WriterDeadline {
public:
    using TimePoint = Network::Clock::time_point;

    // The writer asks, and waits for p_due: the network's earliest deadline, given back.
    std::optional<TimePoint> told(std::optional<TimePoint> p_due) {
        m_waitsUntil = p_due;
        m_moved = false;
        return p_due;
    }
    // The network's earliest deadline now; true while the writer waits for a later one (or none).
    bool moved(std::optional<TimePoint> p_due) {
        if (p_due && (!m_waitsUntil || *p_due < *m_waitsUntil)) {
            m_moved = true;
        }
        return m_moved;
    }
    bool moved() const { return m_moved; }

private:
    std::optional<TimePoint> m_waitsUntil;
    bool m_moved{false};
};

} // namespace velkorrp
