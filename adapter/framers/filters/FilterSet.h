#pragma once

#include "adapter/framers/filters/MessageFilter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velkorrp {

// Which message filters a protocol takes (commands 4, 5, 7 and 9).
enum class FilterKind { None, J1939, Can, J1708, Iso15765 };

// A client's message filters. A new set refuses every key; passing all or adding a filter opens it,
// and each added filter widens what passes.
//
// Changes come from client threads, checks from the reader thread; the set's own mutex keeps them
// apart. A check holds it only while it runs the filters and allocates nothing.
class FilterSet {
public:
    FilterSet();
    ~FilterSet();

    FilterSet(const FilterSet&) = delete;
    FilterSet& operator=(const FilterSet&) = delete;

    // Stops discarding and appends the filter; a null filter changes nothing.
    void addFilter(std::unique_ptr<MessageFilter> p_filter);
    // Adds the filters a filter command's data describe: J1708, every byte a MID (a size of 0 or less
    // gives a filter that passes nothing); J1939, CAN and ISO15765, whole entries of their fixed size. False,
    // adding nothing, for data that do not divide into entries or a size with no data.
    bool addFromCommand(FilterKind p_kind, const std::uint8_t* p_data, std::int16_t p_size);
    // Forgets every filter and passes everything.
    void setAllFiltersToPass();
    // Forgets every filter and refuses everything.
    void setAllFiltersToDiscard();
    // Inclusive (the default): a key passes when a filter matches it. Exclusive: when none does. The
    // filters stay; passing or discarding all is not affected.
    void setExclusive(bool p_exclusive);

    bool passesFilters(std::span<const std::uint8_t> p_key) const;

private:
    void replaceFilters(bool p_discardAll);

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<MessageFilter>> m_filters;
    bool m_discardAll{true};
    bool m_exclusive{false};
};

} // namespace velkorrp
