#include "adapter/pipeline/MessageQueue.h"

#include "adapter/pipeline/QueueSignal.h"

#include <utility>
#include <vector>

namespace velkorrp {

MessageQueue::MessageQueue(std::int32_t p_capacity, QueueSignal* p_signal)
    : m_capacity(p_capacity), m_signal(p_signal) {}

MessageQueue::~MessageQueue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_byteCount = 0;
}

void MessageQueue::addMessage(std::unique_ptr<Message> p_message) {
    if (!p_message) {
        return;
    }
    // Discarded messages are destroyed after the lock is released.
    std::vector<std::unique_ptr<Message>> discarded;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        append(std::move(p_message), discarded);
    }
    signal();
}

void MessageQueue::addMessages(std::vector<std::unique_ptr<Message>>& p_messages) {
    std::vector<std::unique_ptr<Message>> discarded;
    bool added = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (std::unique_ptr<Message>& message : p_messages) {
            if (message) {
                append(std::move(message), discarded);
                added = true;
            }
        }
    }
    if (added) {
        signal();
    }
}

void MessageQueue::append(std::unique_ptr<Message> p_message, std::vector<std::unique_ptr<Message>>& p_discarded) {
    while (!m_messages.empty() && m_byteCount > m_capacity) {
        m_byteCount -= m_messages.front()->size();
        p_discarded.push_back(std::move(m_messages.front()));
        m_messages.pop_front();
    }
    m_byteCount += p_message->size();
    m_messages.push_back(std::move(p_message));
}

std::unique_ptr<Message> MessageQueue::removeMessage() {
    std::unique_ptr<Message> oldest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_messages.empty()) {
            return nullptr;
        }
        oldest = takeFront();
    }
    signal();
    return oldest;
}

std::int32_t MessageQueue::nextMessageSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.empty() ? 0 : m_messages.front()->size();
}

bool MessageQueue::isFull() const {
    return m_byteCount.load() > m_capacity;
}

void MessageQueue::clear() {
    std::deque<std::unique_ptr<Message>> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        removed.swap(m_messages);
        m_byteCount = 0;
    }
    signal();
}

std::size_t MessageQueue::messageCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.size();
}

std::unique_ptr<Message> MessageQueue::takeFront() {
    std::unique_ptr<Message> oldest = std::move(m_messages.front());
    m_messages.pop_front();
    m_byteCount -= oldest->size();
    return oldest;
}

void MessageQueue::signal() const {
    if (m_signal != nullptr) {
        m_signal->notify();
    }
}

} // namespace velkorrp
