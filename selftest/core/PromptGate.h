#pragma once

// A message the runner's thread has the window show (the port failure), and waits for: the runner
// goes on only once the user has closed it, or once the window is closing.
//
//   runner's thread:  gate.ask([&](std::uint64_t t) { return postToWindow(t); });   // waits here
//   window's thread:  if (gate.stillWanted()) { showMessageBox(); gate.answered(t); }
//   window closing:   gate.close();   // every ask returns, and later ones at once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace selftest {

class PromptGate {
public:
    // p_post hands the window the job of showing the message (without waiting for it) and says whether
    // the window took it. Returns once that job has called answered(), at close(), or at once when the
    // window did not take it or is closing.
    void ask(const std::function<bool(std::uint64_t p_ticket)>& p_post);
    // False once the window is closing: the message is not shown any more.
    bool stillWanted() const;
    // The message of p_ticket was closed by the user.
    void answered(std::uint64_t p_ticket);
    void close();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    std::uint64_t m_asked = 0;
    std::uint64_t m_answered = 0;
    bool m_closing = false;
};

} // namespace selftest
