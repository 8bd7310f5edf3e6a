#pragma once

#include "adapter/pipeline/Message.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace velkorrp {

class QueueSignal;

// A queue of messages bounded by the total of their sizes. It never refuses a message: addMessage
// first discards the oldest messages while the queue is over its capacity, then appends. The byte
// count may therefore exceed the capacity by up to one message.
//
// Each queue has its own lock, held only for the list operation itself. After each change the
// queue raises its signal, if it has one, having released its lock first (see QueueSignal for the
// lock order).
class MessageQueue {
public:
    explicit MessageQueue(std::int32_t p_capacity, QueueSignal* p_signal = nullptr);
    // Destroys the queued messages; raises no signal, which may already be gone.
    ~MessageQueue();

    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // A null message is no message: nothing changes.
    void addMessage(std::unique_ptr<Message> p_message);
    // Adds every message of p_messages in order (null ones skipped), as addMessage would one by one,
    // but raises the signal once, so that a waiting reader wakes once for all of them. p_messages is
    // left with null entries.
    void addMessages(std::vector<std::unique_ptr<Message>>& p_messages);
    // The oldest message, now owned by the caller; null when the queue is empty.
    std::unique_ptr<Message> removeMessage();
    // Size of the oldest message; 0 when the queue is empty.
    std::int32_t nextMessageSize() const;
    // The oldest message when p_fits says it fits (called with its size, under the queue's lock);
    // null, leaving the message queued, when it does not or when the queue is empty.
    template <class Fits> std::unique_ptr<Message> removeMessageIf(Fits p_fits) {
        std::unique_ptr<Message> oldest;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_messages.empty() || !p_fits(m_messages.front()->size())) {
                return nullptr;
            }
            oldest = takeFront();
        }
        signal();
        return oldest;
    }
    // Strictly over capacity; a negative capacity is always full.
    bool isFull() const;
    void clear();

    std::int32_t capacity() const { return m_capacity; }
    std::int32_t byteCount() const { return m_byteCount.load(); }
    std::size_t messageCount() const;

private:
    void signal() const;
    // Under m_mutex: discards the oldest messages while over capacity (into p_discarded), then appends.
    void append(std::unique_ptr<Message> p_message, std::vector<std::unique_ptr<Message>>& p_discarded);
    std::unique_ptr<Message> takeFront();

    mutable std::mutex m_mutex;
    const std::int32_t m_capacity;
    std::atomic<std::int32_t> m_byteCount{0};
    std::deque<std::unique_ptr<Message>> m_messages;
    QueueSignal* const m_signal;
};

} // namespace velkorrp
