#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkorrp {

// The vendor file's debug log: what support asks a technician for when a host misbehaves. One line
// an entry, tab-separated so that a spreadsheet takes it apart:
//
//   2026-12-19T18:40:01.123Z <TAB> client 3 <TAB> RP1210_SendCommand(19, 10 bytes: 80 00 ...) = 0
//   2026-12-19T18:40:02.500Z <TAB> device 1 <TAB> the cable did not answer mode 2 (attempt 1 of 3)
//
// the time (UTC, milliseconds), who (a client, a device, or "-" for a connect that has no client
// yet), and the call with its arguments and its result, or an event of the cable. Levels, each
// adding to the one before: 1 connects, disconnects, every call that failed and the cable's events;
// 2 the commands and the other calls; 3 every message sent; 4 every message read.
//
// Off (level 0) costs a caller one relaxed atomic load: ask on() before building a line. The file
// never grows past its size: a line that would take it there empties it first. A line that cannot
// be written is dropped; nothing the log does fails a call or throws.
class DebugLog {
public:
    static constexpr std::int32_t CONNECTIONS = 1;
    static constexpr std::int32_t COMMANDS = 2;
    static constexpr std::int32_t SENDS = 3;
    static constexpr std::int32_t READS = 4;

    constexpr DebugLog() = default;
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    // Logs from now on at p_level into p_path (see platform/LogFile.h for which paths it writes),
    // emptying the file unless p_append, and keeping it at p_maxBytes at most. A level of 0 or less,
    // an empty path, no room, or a file that cannot be opened leave the log off (false).
    bool start(std::int32_t p_level, const std::string& p_path, bool p_append,
               std::uint64_t p_maxBytes) noexcept;
    // Turns the log off and closes its file.
    void stop() noexcept;

    // Whether anything is logged at all; a caller asks this before it builds a line.
    bool on() const noexcept { return m_level.load(std::memory_order_relaxed) > 0; }
    // Whether lines of p_level are logged.
    bool logs(std::int32_t p_level) const noexcept {
        const std::int32_t level = m_level.load(std::memory_order_relaxed);
        return level > 0 && p_level <= level;
    }

    // Writes one line: the time, p_who and p_text (cut to MAX_LINE characters).
    void write(std::string_view p_who, std::string_view p_text) noexcept;

    static constexpr std::size_t MAX_LINE = 1024;

private:
    struct State;

    std::atomic<std::int32_t> m_level{0};
    // The open log, owned; a plain pointer so that the log is constant-initialised and needs no
    // destructor: it is a process-wide object that the library's load starts and its unload stops,
    // whatever order the process builds and destroys its static objects in. start and stop run
    // while no call is inside the library (its load and unload; a test between its calls).
    std::atomic<State*> m_state{nullptr};
};

// The library's one debug log, started when the library is loaded (adapter/api/Library.cpp).
extern constinit DebugLog g_debugLog;

// p_size bytes of p_data as "n bytes: 0a 1b ..." with at most the first p_shown of them; "no data" for
// a null pointer.
std::string bytesText(const std::uint8_t* p_data, std::int32_t p_size, std::int32_t p_shown = 32);
// p_text as a quoted C string with what is not printable escaped, cut after p_shown characters and
// read no further than p_limit (a host's text may lack its terminating zero); "null" for null.
std::string quotedText(const char* p_text, std::size_t p_shown = 64, std::size_t p_limit = 256);

} // namespace velkorrp
