#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velkorrp {

// A client's broadcast list (commands 20, 21, 22 and 33, one for each protocol family): messages the
// library sends again and again, each at its own interval, until the client removes them or leaves.
// Protocol-neutral: an entry's message is in the client's ordinary send format, whatever that is.
// Pure: no thread, no clock, no I/O; the caller says what time it is, the list says what is due.
//
// The command's data, after the function byte [0]:
//
//   ADD_LIST      one or more entries, back to back, each
//                   [0..1] n, the message's size (least significant byte first), 1 or more
//                   [2..n+1] the message, as RP1210_SendMessage takes it
//                   [n+2..n+5] the interval in milliseconds (least significant byte first), 1 or more
//                 all added at the end of the list, or none (bad data, or more than MAX_ENTRIES)
//   VIEW_B_LIST   [1] the entry's index (0 the oldest); on return [1...] holds the entry as added
//   DESTROY_LIST  nothing
//   REMOVE_ENTRY  [1] the entry's index; the later entries move down by one
//   LIST_LENGTH   on return [1] holds the number of entries
//
// Worked example: a J1939 message of PGN 0xFF12 from 0xF9 to everyone, 8 data bytes, every 100 ms:
//   01 | 0E 00 | 12 FF 00 06 F9 FF 01 02 03 04 05 06 07 08 | 64 00 00 00
//
// Timing: an entry is first due when it is added and then once an interval after each time it was
// due. One that falls a whole interval or more behind (a busy line) is next due an interval after
// it was taken, so a late entry is sent once, not in a burst that catches up.
class BroadcastList {
public:
    using Clock = std::chrono::steady_clock;

    // The command's first byte.
    enum class Function : std::uint8_t { Add = 1, View = 2, Destroy = 3, Remove = 4, Length = 5 };

    // The entries a client may have at once.
    static constexpr std::size_t MAX_ENTRIES = 16;
    // The size field and the interval around an entry's message.
    static constexpr std::size_t SIZE_FIELD = 2;
    static constexpr std::size_t INTERVAL_FIELD = 4;

    struct Entry {
        std::vector<std::uint8_t> message;
        std::chrono::milliseconds interval{0};
        bool operator==(const Entry&) const = default;
    };

    // The entries of ADD_LIST's data (after the function byte); none when the data are not a whole
    // number of well-formed entries (a size of 0, an interval of 0, bytes missing or left over) or
    // name none at all.
    static std::optional<std::vector<Entry>> parse(std::span<const std::uint8_t> p_data);
    // An entry in ADD_LIST's layout, as VIEW_B_LIST gives it back.
    static std::vector<std::uint8_t> layout(const Entry& p_entry);

    // Adds p_entries at the end, each first due at p_now; false, and nothing added, when the list
    // would then hold more than MAX_ENTRIES.
    bool add(std::vector<Entry> p_entries, Clock::time_point p_now);
    // False for an index not in the list.
    bool remove(std::size_t p_index);
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }
    // Null for an index not in the list.
    const Entry* entry(std::size_t p_index) const;

    // The entry that has been due longest at p_now (the earlier in the list of two due together), now
    // counted as sent; none when nothing is due. One at a time, so that the caller decides what goes
    // between two of them.
    std::optional<std::size_t> takeDue(Clock::time_point p_now);
    // When the next entry falls due; none for an empty list.
    std::optional<Clock::time_point> deadline() const;

private:
    struct Scheduled {
        Entry entry;
        Clock::time_point due;
    };
    std::vector<Scheduled> m_entries;
};

} // namespace velkorrp
