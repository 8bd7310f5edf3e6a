#pragma once

#include "adapter/Message.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

namespace velkorrp {

class QueueSignal;

// A queue of messages bounded by the total of their sizes. It never refuses a message: addMessage
// first discards the oldest messages while the queue is over its capacity, then appends. The byte
// count may therefore exceed the capacity by up to one message.
//
// Every list operation runs under g_queueLock. After each change the queue raises its signal, if it
// has one, having released g_queueLock first (see QueueSignal for the lock order).
class MessageBuffer {
public:
    explicit MessageBuffer(std::int32_t p_capacity, QueueSignal* p_signal = nullptr);
    // Destroys the queued messages; raises no signal, which may already be gone.
    ~MessageBuffer();

    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;

    // The signal raised after each change; null for none. Set it before the queue is shared.
    void setSignal(QueueSignal* p_signal);

    // Raises InvalidParameter for a null message.
    void addMessage(std::unique_ptr<Message> p_message);
    // Appends when the queue is not over its capacity, else destroys the message. Raises
    // InvalidParameter for a null message.
    void requeueMessage(std::unique_ptr<Message> p_message);
    // The oldest message, now owned by the caller; null when the queue is empty.
    std::unique_ptr<Message> removeMessage();
    // Size of the oldest message; 0 when the queue is empty.
    std::int32_t nextMessageSize() const;
    // Strictly over capacity; a negative capacity is always full.
    bool isFull() const;
    void clear();

    std::int32_t capacity() const { return m_capacity; }
    std::int32_t byteCount() const { return m_byteCount.load(); }
    std::size_t messageCount() const;

private:
    void signal() const;

    const std::int32_t m_capacity;
    std::atomic<std::int32_t> m_byteCount{0};
    std::deque<std::unique_ptr<Message>> m_messages;
    std::atomic<QueueSignal*> m_signal;
};

} // namespace velkorrp
