#include "adapter/pipeline/BroadcastList.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velkorrp {

std::optional<std::vector<BroadcastList::Entry>> BroadcastList::parse(std::span<const std::uint8_t> p_data) {
    std::vector<Entry> entries;
    while (!p_data.empty()) {
        if (p_data.size() < SIZE_FIELD) {
            return std::nullopt;
        }
        const std::size_t size =
            static_cast<std::size_t>(p_data[0]) | (static_cast<std::size_t>(p_data[1]) << 8);
        if (size == 0 || p_data.size() < SIZE_FIELD + size + INTERVAL_FIELD) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> message = p_data.subspan(SIZE_FIELD, size);
        const std::span<const std::uint8_t> interval = p_data.subspan(SIZE_FIELD + size, INTERVAL_FIELD);
        const std::uint32_t milliseconds =
            static_cast<std::uint32_t>(interval[0]) | (static_cast<std::uint32_t>(interval[1]) << 8) |
            (static_cast<std::uint32_t>(interval[2]) << 16) | (static_cast<std::uint32_t>(interval[3]) << 24);
        if (milliseconds == 0) {
            return std::nullopt;
        }
        entries.push_back({std::vector<std::uint8_t>(message.begin(), message.end()),
                           std::chrono::milliseconds(milliseconds)});
        p_data = p_data.subspan(SIZE_FIELD + size + INTERVAL_FIELD);
    }
    if (entries.empty()) {
        return std::nullopt;
    }
    return entries;
}

std::vector<std::uint8_t> BroadcastList::layout(const Entry& p_entry) {
    const std::size_t size = p_entry.message.size();
    const auto interval = static_cast<std::uint32_t>(p_entry.interval.count());
    std::vector<std::uint8_t> bytes;
    bytes.reserve(SIZE_FIELD + size + INTERVAL_FIELD);
    bytes.push_back(static_cast<std::uint8_t>(size));
    bytes.push_back(static_cast<std::uint8_t>(size >> 8));
    bytes.insert(bytes.end(), p_entry.message.begin(), p_entry.message.end());
    for (const unsigned shift : {0U, 8U, 16U, 24U}) {
        bytes.push_back(static_cast<std::uint8_t>(interval >> shift));
    }
    return bytes;
}

bool BroadcastList::add(std::vector<Entry> p_entries, Clock::time_point p_now) {
    if (p_entries.size() > MAX_ENTRIES - m_entries.size()) {
        return false;
    }
    for (Entry& entry : p_entries) {
        m_entries.push_back({std::move(entry), p_now});
    }
    return true;
}

bool BroadcastList::remove(std::size_t p_index) {
    if (p_index >= m_entries.size()) {
        return false;
    }
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(p_index));
    return true;
}

const BroadcastList::Entry* BroadcastList::entry(std::size_t p_index) const {
    return p_index < m_entries.size() ? &m_entries[p_index].entry : nullptr;
}

std::optional<std::size_t> BroadcastList::takeDue(Clock::time_point p_now) {
    const auto first =
        std::min_element(m_entries.begin(), m_entries.end(),
                         [](const Scheduled& p_a, const Scheduled& p_b) { return p_a.due < p_b.due; });
    if (first == m_entries.end() || first->due > p_now) {
        return std::nullopt;
    }
    first->due += first->entry.interval;
    if (first->due <= p_now) {
        first->due = p_now + first->entry.interval;
    }
    return static_cast<std::size_t>(std::distance(m_entries.begin(), first));
}

std::optional<BroadcastList::Clock::time_point> BroadcastList::deadline() const {
    const auto first =
        std::min_element(m_entries.begin(), m_entries.end(),
                         [](const Scheduled& p_a, const Scheduled& p_b) { return p_a.due < p_b.due; });
    if (first == m_entries.end()) {
        return std::nullopt;
    }
    return first->due;
}

} // namespace velkorrp
