#include "adapter/framers/filters/FilterSet.h"

#include "adapter/framers/filters/CanFilter.h"
#include "adapter/framers/filters/Iso15765Filter.h"
#include "adapter/framers/filters/J1708Filter.h"
#include "adapter/framers/filters/J1939Filter.h"

#include <algorithm>

namespace velkorrp {

FilterSet::FilterSet() = default;

FilterSet::~FilterSet() = default;

void FilterSet::addFilter(std::unique_ptr<MessageFilter> p_filter) {
    if (!p_filter) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_discardAll = false;
    m_filters.push_back(std::move(p_filter));
}

bool FilterSet::addFromCommand(FilterKind p_kind, const std::uint8_t* p_data, std::int16_t p_size) {
    if (p_kind == FilterKind::None || (p_size > 0 && p_data == nullptr)) {
        return false;
    }
    if (p_kind == FilterKind::J1708) {
        addFilter(std::make_unique<J1708Filter>(p_data, p_size));
        return true;
    }
    const std::size_t entry = p_kind == FilterKind::J1939  ? J1939Filter::ENTRY_SIZE
                              : p_kind == FilterKind::Can ? CanFilter::ENTRY_SIZE
                                                          : Iso15765Filter::ENTRY_SIZE;
    if (p_size < 0 || static_cast<std::size_t>(p_size) % entry != 0) {
        return false;
    }
    const std::span<const std::uint8_t> entries(p_data, static_cast<std::size_t>(p_size));
    for (std::size_t at = 0; at < entries.size(); at += entry) {
        if (p_kind == FilterKind::J1939) {
            addFilter(std::make_unique<J1939Filter>(entries.subspan(at).first<J1939Filter::ENTRY_SIZE>()));
        } else if (p_kind == FilterKind::Can) {
            addFilter(std::make_unique<CanFilter>(entries.subspan(at).first<CanFilter::ENTRY_SIZE>()));
        } else {
            addFilter(std::make_unique<Iso15765Filter>(entries.subspan(at).first<Iso15765Filter::ENTRY_SIZE>()));
        }
    }
    return true;
}

void FilterSet::setAllFiltersToPass() {
    replaceFilters(false);
}

void FilterSet::setAllFiltersToDiscard() {
    replaceFilters(true);
}

void FilterSet::replaceFilters(bool p_discardAll) {
    std::vector<std::unique_ptr<MessageFilter>> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_discardAll = p_discardAll;
        removed.swap(m_filters);
    }
    // The detached filters are destroyed here, where no check can reach them.
}

bool FilterSet::passesFilters(std::span<const std::uint8_t> p_key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_discardAll) {
        return false;
    }
    if (m_filters.empty()) {
        return true;
    }
    const bool matched = std::any_of(
        m_filters.begin(), m_filters.end(),
        [p_key](const std::unique_ptr<MessageFilter>& p_filter) { return p_filter->matches(p_key); });
    return matched != m_exclusive;
}

void FilterSet::setExclusive(bool p_exclusive) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exclusive = p_exclusive;
}

} // namespace velkorrp
