/*
 * Implements a byte-bounded message queue whose list is changed under the process-wide queue lock.
 * Because every buffer shares that lock, adding, requeueing and clearing leave the destruction of
 * dropped messages until it is released. The signal is raised after the lock as well.
 */
#include "adapter/MessageBuffer.h"

#include "adapter/LibraryGlobals.h"
#include "adapter/QueueSignal.h"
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

MessageBuffer::MessageBuffer(std::int32_t p_capacity, QueueSignal* p_signal)
    : m_capacity(p_capacity), m_signal(p_signal) {}

MessageBuffer::~MessageBuffer() {
    std::lock_guard<std::mutex> lock(g_queueLock);
    m_messages.clear();
    m_byteCount = 0;
}

void MessageBuffer::setSignal(QueueSignal* p_signal) {
    m_signal = p_signal;
}

void MessageBuffer::addMessage(std::unique_ptr<Message> p_message) {
    if (!p_message) {
        throwMissingMessage("MessageBuffer::addMessage", __LINE__);
    }
    // Discarded messages are destroyed after the lock is released.
    std::vector<std::unique_ptr<Message>> discarded;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        // Tests the count before the new message is added. With capacity 100 and queued sizes 60
        // and 50, the count of 110 drops the 60; a new message of 30 then makes it 80.
        while (!m_messages.empty() && m_byteCount > m_capacity) {
            m_byteCount -= m_messages.front()->size();
            discarded.push_back(std::move(m_messages.front()));
            m_messages.pop_front();
        }
        // The size must be read before the move on the next line empties p_message.
        m_byteCount += p_message->size();
        m_messages.push_back(std::move(p_message));
    }
    signal();
}

// The message goes to the back, behind any that arrived since it was removed. The signal is raised
// even when the message is dropped.
void MessageBuffer::requeueMessage(std::unique_ptr<Message> p_message) {
    if (!p_message) {
        throwMissingMessage("MessageBuffer::requeueMessage", __LINE__);
    }
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        if (m_byteCount <= m_capacity) {
            m_byteCount += p_message->size();
            m_messages.push_back(std::move(p_message));
        }
    }
    // A message that did not fit is destroyed here, outside the lock.
    p_message.reset();
    signal();
}

std::unique_ptr<Message> MessageBuffer::removeMessage() {
    std::unique_ptr<Message> oldest;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        if (m_messages.empty()) {
            // Nothing changed, so no signal is raised.
            return nullptr;
        }
        oldest = std::move(m_messages.front());
        m_messages.pop_front();
        m_byteCount -= oldest->size();
    }
    signal();
    return oldest;
}

std::int32_t MessageBuffer::nextMessageSize() const {
    std::lock_guard<std::mutex> lock(g_queueLock);
    return m_messages.empty() ? 0 : m_messages.front()->size();
}

// Reads the atomic count without the queue lock, so the answer may be outdated by the time the
// caller acts on it.
bool MessageBuffer::isFull() const {
    return m_byteCount.load() > m_capacity;
}

void MessageBuffer::clear() {
    std::deque<std::unique_ptr<Message>> removed;
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        // Swapping keeps the time under the lock short; the messages are destroyed when removed
        // goes out of scope.
        removed.swap(m_messages);
        m_byteCount = 0;
    }
    signal();
}

std::size_t MessageBuffer::messageCount() const {
    std::lock_guard<std::mutex> lock(g_queueLock);
    return m_messages.size();
}

void MessageBuffer::signal() const {
    // Loads the pointer once, so the one tested is the one called even if setSignal runs
    // meanwhile.
    if (QueueSignal* s = m_signal.load()) {
        s->notify();
    }
}

} // namespace velkorrp
