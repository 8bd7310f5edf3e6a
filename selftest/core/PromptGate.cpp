#include "selftest/core/PromptGate.h"

#include <algorithm>

namespace selftest {

void PromptGate::ask(const std::function<bool(std::uint64_t p_ticket)>& p_post) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closing) {
        return;
    }
    const std::uint64_t ticket = ++m_asked;
    if (!p_post(ticket)) {
        return;
    }
    m_done.wait(lock, [this, ticket] { return m_closing || m_answered >= ticket; });
}

bool PromptGate::stillWanted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_closing;
}

void PromptGate::answered(std::uint64_t p_ticket) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answered = std::max(m_answered, p_ticket);
    }
    m_done.notify_all();
}

void PromptGate::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_done.notify_all();
}

} // namespace selftest
