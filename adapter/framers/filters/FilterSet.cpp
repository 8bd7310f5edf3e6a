#include "adapter/framers/filters/FilterSet.h"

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
    return std::any_of(
        m_filters.begin(), m_filters.end(),
        [p_key](const std::unique_ptr<MessageFilter>& p_filter) { return p_filter->matches(p_key); });
}

} // namespace velkorrp
