#pragma once

#include <atomic>
#include <cstdint>

namespace velkorrp {

// Counts a call in progress: adds one to the counter when built and subtracts it when destroyed.
class CallCounter {
public:
    explicit CallCounter(std::atomic<std::uint32_t>& p_counter);
    ~CallCounter();

    CallCounter(const CallCounter&) = delete;
    CallCounter& operator=(const CallCounter&) = delete;

private:
    std::atomic<std::uint32_t>& m_counter;
};

} // namespace velkorrp
