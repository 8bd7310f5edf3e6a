#include "adapter/client/MessageQueue.h"

#include "adapter/client/QueueSignal.h"
#include "errors/InvalidParameter.h"

#include <utility>
#include <vector>

namespace velkorrp {

namespace {

[[noreturn]] void throwMissingMessage(const char* p_method, std::uint32_t p_line) {
    InvalidParameter error(__FILE__, p_line, "A message was not given.", NO_ERROR_CODE);
    error.setMethodName(p_method);
    error.setParameterName("p_message");
    throw error;
}

} // namespace

MessageQueue::MessageQueue(std::int32_t p_capacity, QueueSignal* p_signal)
    : m_capacity(p_capacity), m_signal(p_signal) {}

MessageQueue::~MessageQueue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_byteCount = 0;
}

void MessageQueue::addMessage(std::unique_ptr<Message> p_message) {
    if (!p_message) {
        throwMissingMessage("MessageQueue::addMessage", __LINE__);
    }
    // Discarded messages are destroyed after the lock is released.
    std::vector<std::unique_ptr<Message>> discarded;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_messages.empty() && m_byteCount > m_capacity) {
            m_byteCount -= m_messages.front()->size();
            discarded.push_back(std::move(m_messages.front()));
            m_messages.pop_front();
        }
        m_byteCount += p_message->size();
        m_messages.push_back(std::move(p_message));
    }
    signal();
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
