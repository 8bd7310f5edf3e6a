/*
 * Defines the locks, counters and status values that the whole library shares, each
 * constant-initialised through constinit.
 */
#include "adapter/LibraryGlobals.h"

namespace velkorrp {

constinit std::mutex g_blockingSendLock;
constinit std::mutex g_deviceStateLock;
constinit std::mutex g_queueLock;
constinit std::uint32_t g_timeBase = 0;
constinit std::atomic<std::int16_t> g_blockingSendStatus{1};
constinit std::atomic<std::uint32_t> g_zeroMessageCount{0};

} // namespace velkorrp
