#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velkorrp {

// Process-wide state of the library. The locks are constant-initialised, so they exist before any
// code of the library runs and are never destroyed before unload.
//
// Lock order (a thread holding one of them takes only locks further down):
//   g_blockingSendLock  -> one blocking send in the whole library at a time
//   g_deviceStateLock   -> each device's closing flag
//   g_queueLock         -> the list and byte count of every MessageBuffer
extern std::mutex g_blockingSendLock;
extern std::mutex g_deviceStateLock;
extern std::mutex g_queueLock;

// Millisecond tick count taken once at load, after the configuration was read; every message
// timestamp counts from it.
extern std::uint32_t g_timeBase;

// Result of the one blocking send in progress: 1 while its message has not been sent, then the
// writer's result (0, 141 or 142).
extern std::atomic<std::int16_t> g_blockingSendStatus;

// All-zero J1708 messages received in a row, shared by every high-speed J1708 framer.
extern std::atomic<std::uint32_t> g_zeroMessageCount;

} // namespace velkorrp
