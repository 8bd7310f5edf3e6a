#include "adapter/pipeline/DebugLog.h"

#include "platform/LogFile.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

namespace velkorrp {

constinit DebugLog g_debugLog;

struct DebugLog::State {
    std::mutex lock;
    std::unique_ptr<platform::LogFile> file;
    std::uint64_t maxBytes = 0;
};

namespace {

#if defined(_WIN32)
constexpr std::string_view LINE_END = "\r\n"; // as Notepad reads it
#else
constexpr std::string_view LINE_END = "\n";
#endif

constexpr std::string_view RESTARTED = "\t-\tthe log reached DebugFileSize and started again";

// 2026-12-19T18:40:01.123Z
std::string timeText() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

} // namespace

bool DebugLog::start(std::int32_t p_level, const std::string& p_path, bool p_append,
                     std::uint64_t p_maxBytes) noexcept {
    stop();
    if (p_level <= 0 || p_path.empty() || p_maxBytes == 0) {
        return false;
    }
    try {
        auto state = std::make_unique<State>();
        state->file = platform::LogFile::open(p_path, p_append);
        if (state->file == nullptr) {
            return false;
        }
        state->maxBytes = p_maxBytes;
        m_state.store(state.release(), std::memory_order_release);
        m_level.store(p_level, std::memory_order_relaxed);
        return true;
    } catch (...) {
        return false;
    }
}

void DebugLog::stop() noexcept {
    m_level.store(0, std::memory_order_relaxed);
    delete m_state.exchange(nullptr, std::memory_order_acq_rel);
}

void DebugLog::write(std::string_view p_who, std::string_view p_text) noexcept {
    if (!on()) {
        return;
    }
    State* const state = m_state.load(std::memory_order_acquire);
    if (state == nullptr) {
        return;
    }
    try {
        std::string line = timeText();
        line += '\t';
        line += p_who;
        line += '\t';
        line += p_text.substr(0, MAX_LINE);
        line += LINE_END;

        const std::lock_guard<std::mutex> guard(state->lock);
        platform::LogFile& file = *state->file;
        if (line.size() > state->maxBytes) {
            line.resize(static_cast<std::size_t>(state->maxBytes));
        }
        if (file.size() > state->maxBytes - line.size()) {
            // Full: the log starts again rather than grow past its size.
            if (!file.clear()) {
                return;
            }
            const std::string restarted = timeText() + std::string(RESTARTED) + std::string(LINE_END);
            if (restarted.size() + line.size() <= state->maxBytes) {
                file.write(restarted);
            }
        }
        file.write(line);
    } catch (...) {
        // A line that cannot be built is dropped.
    }
}

std::string bytesText(const std::uint8_t* p_data, std::int32_t p_size, std::int32_t p_shown) {
    if (p_data == nullptr) {
        return "no data";
    }
    std::string text = std::to_string(p_size) + (p_size == 1 ? " byte" : " bytes");
    if (p_size <= 0) {
        return text;
    }
    text += ':';
    const std::int32_t shown = p_size < p_shown ? p_size : p_shown;
    for (std::int32_t i = 0; i < shown; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned>(p_data[i]));
        text += hex;
    }
    if (shown < p_size) {
        text += " ...";
    }
    return text;
}

std::string quotedText(const char* p_text, std::size_t p_shown, std::size_t p_limit) {
    if (p_text == nullptr) {
        return "null";
    }
    std::string text = "\"";
    std::size_t i = 0;
    for (; i < p_limit && p_text[i] != '\0'; ++i) {
        if (i == p_shown) {
            text += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(p_text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            text += escaped;
        }
    }
    if (i == p_limit) {
        text += "...";
    }
    return text + "\"";
}

} // namespace velkorrp
