#pragma once

#include <cstdint>
#include <span>

namespace velkorrp {

// One filter of a client's filter set. The key is a few bytes taken from a received frame by the
// client's protocol; each filter class fixes the layout it expects.
class MessageFilter {
public:
    MessageFilter() = default;
    MessageFilter(const MessageFilter&) = delete;
    MessageFilter& operator=(const MessageFilter&) = delete;
    virtual ~MessageFilter();

    virtual bool matches(std::span<const std::uint8_t> p_key) const = 0;
};

} // namespace velkorrp
