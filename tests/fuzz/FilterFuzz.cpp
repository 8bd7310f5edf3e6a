// A client's filter set under arbitrary commands and keys.
//
// Laws:
// - a fresh set refuses every key; after "pass all" every key passes, after "discard all" none;
// - once filters are set, a key passes exactly when one of them matches it: adding a filter only
//   ever widens what passes;
// - a J1939 filter with no flag matches every 6-byte key, one made from a key with every flag
//   matches that key; a CAN filter with an all-zero mask matches every 29-bit key, one made from a
//   key with a full mask matches that key and no key one bit away; a J1708 filter matches a key
//   exactly when the key's first byte is one of its MIDs; an ISO15765 filter with zero masks matches
//   every 6-byte key of its type, one made from a key with full masks matches that key and no key one
//   identifier bit away (nor, for type 3, one address bit away); no filter matches a key of another size.
#include "FuzzInput.h"

#include "adapter/framers/filters/CanFilter.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/framers/filters/Iso15765Filter.h"
#include "adapter/framers/filters/J1708Filter.h"
#include "adapter/framers/filters/J1939Filter.h"

#include <array>
#include <memory>

namespace {

using fuzz::Bytes;
using namespace velkorrp;

constexpr std::size_t J1939_KEY = 6;
constexpr std::size_t CAN_KEY = 5;
constexpr std::size_t ISO15765_KEY = 6;

template <std::size_t N> std::array<std::uint8_t, N> entryFrom(fuzz::Input& p_input) {
    std::array<std::uint8_t, N> entry{};
    for (std::uint8_t& byte : entry) {
        byte = p_input.byte();
    }
    return entry;
}

void checkJ1939Filter(const Bytes& p_key) {
    const J1939Filter any(std::array<std::uint8_t, 7>{0, 1, 2, 3, 4, 5, 6});
    FUZZ_CHECK(any.matches(p_key) == (p_key.size() == J1939_KEY),
               "a J1939 filter without flags matches every key");
    if (p_key.size() != J1939_KEY) {
        return;
    }
    const J1939Filter own(
        std::array<std::uint8_t, 7>{0x0F, p_key[0], p_key[1], p_key[2], p_key[3], p_key[4], p_key[5]});
    FUZZ_CHECK(own.matches(p_key), "a J1939 filter made from a key matches it");
}

void checkCanFilter(const Bytes& p_key, std::uint8_t p_bit) {
    const CanFilter any(std::array<std::uint8_t, 9>{1, 0, 0, 0, 0, 9, 9, 9, 9});
    const bool extended = p_key.size() == CAN_KEY && (p_key[0] & 1) == 1;
    FUZZ_CHECK(any.matches(p_key) == extended, "a CAN filter with a zero mask matches every 29-bit key");
    if (!extended) {
        return;
    }
    const CanFilter own(
        std::array<std::uint8_t, 9>{1, 0xFF, 0xFF, 0xFF, 0xFF, p_key[1], p_key[2], p_key[3], p_key[4]});
    FUZZ_CHECK(own.matches(p_key), "a CAN filter made from a key matches it");
    Bytes near = p_key;
    near[1 + (p_bit / 8) % 4] ^= static_cast<std::uint8_t>(1U << (p_bit % 8));
    FUZZ_CHECK(!own.matches(near), "a CAN filter with a full mask matches no other identifier");
}

void checkIso15765Filter(const Bytes& p_key, std::uint8_t p_bit) {
    const bool sized = p_key.size() == ISO15765_KEY;
    const std::uint8_t type = sized ? p_key[0] : 1;
    const Iso15765Filter any(std::array<std::uint8_t, Iso15765Filter::ENTRY_SIZE>{type, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9});
    FUZZ_CHECK(any.matches(p_key) == sized, "an ISO15765 filter with zero masks matches every key of its type");
    if (!sized) {
        return;
    }
    const Iso15765Filter own(std::array<std::uint8_t, Iso15765Filter::ENTRY_SIZE>{
        type, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, p_key[1], p_key[2], p_key[3], p_key[4], p_key[5]});
    FUZZ_CHECK(own.matches(p_key), "an ISO15765 filter made from a key matches it");
    Bytes near = p_key;
    near[1 + (p_bit / 8) % 4] ^= static_cast<std::uint8_t>(1U << (p_bit % 8));
    FUZZ_CHECK(!own.matches(near), "an ISO15765 filter with full masks matches no other identifier");
    Bytes otherAddress = p_key;
    otherAddress[5] ^= static_cast<std::uint8_t>(1U << (p_bit % 8));
    FUZZ_CHECK(own.matches(otherAddress) == (type != 2 && type != 3 && type != 4),
               "the address byte counts for the types that have one");
}

void checkJ1708Filter(const Bytes& p_mids, std::int16_t p_size, const Bytes& p_key) {
    const J1708Filter filter(p_mids.empty() ? nullptr : p_mids.data(), p_size);
    const std::size_t used =
        p_size > 0 ? std::min<std::size_t>(static_cast<std::size_t>(p_size), p_mids.size()) : 0;
    const bool listed =
        !p_key.empty() && std::find(p_mids.begin(), p_mids.begin() + static_cast<std::ptrdiff_t>(used),
                                    p_key[0]) != p_mids.begin() + static_cast<std::ptrdiff_t>(used);
    FUZZ_CHECK(filter.matches(p_key) == listed, "a J1708 filter matches the MIDs it lists");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    fuzz::Input input(p_data, p_size);
    FilterSet set;
    // What the set was told, kept beside it: twins of its filters.
    bool discarding = true;
    std::vector<std::unique_ptr<MessageFilter>> twins;
    bool fresh = true;

    while (!input.empty()) {
        switch (input.byte() % 6) {
        case 0:
            set.setAllFiltersToPass();
            discarding = false;
            twins.clear();
            fresh = false;
            break;
        case 1:
            set.setAllFiltersToDiscard();
            discarding = true;
            twins.clear();
            fresh = false;
            break;
        case 2: {
            const auto entry = entryFrom<J1939Filter::ENTRY_SIZE>(input);
            set.addFilter(std::make_unique<J1939Filter>(entry));
            twins.push_back(std::make_unique<J1939Filter>(entry));
            discarding = false;
            fresh = false;
            break;
        }
        case 3: {
            const auto entry = entryFrom<CanFilter::ENTRY_SIZE>(input);
            set.addFilter(std::make_unique<CanFilter>(entry));
            twins.push_back(std::make_unique<CanFilter>(entry));
            discarding = false;
            fresh = false;
            break;
        }
        case 4: {
            // The MIDs exactly as the host gives them: a buffer of its size, and a size that may
            // be negative; only a real buffer is passed, so that what is read is known.
            const Bytes mids = input.run(16);
            const std::int16_t size = static_cast<std::int16_t>(static_cast<std::int8_t>(input.byte()));
            const std::int16_t given =
                size > static_cast<std::int16_t>(mids.size()) ? static_cast<std::int16_t>(mids.size()) : size;
            const std::uint8_t* data = mids.empty() ? nullptr : mids.data();
            set.addFilter(std::make_unique<J1708Filter>(data, given));
            twins.push_back(std::make_unique<J1708Filter>(data, given));
            discarding = false;
            fresh = false;
            break;
        }
        default: {
            const Bytes key = input.run(12);
            const bool passes = set.passesFilters(key);
            if (fresh) {
                FUZZ_CHECK(!passes, "a fresh set refuses every key");
            }
            bool expected = false;
            if (!discarding) {
                expected = twins.empty() || std::any_of(twins.begin(), twins.end(),
                                                        [&](const std::unique_ptr<MessageFilter>& p_twin) {
                                                            return p_twin->matches(key);
                                                        });
            }
            FUZZ_CHECK(passes == expected, "a key passes exactly when the set is open and a filter matches");
            checkJ1939Filter(key);
            const std::uint8_t bit = input.byte();
            checkCanFilter(key, bit);
            checkIso15765Filter(key, bit);
            checkJ1708Filter(Bytes(key.begin() + (key.empty() ? 0 : 1), key.end()),
                             static_cast<std::int16_t>(key.size()) - 1, key);
            break;
        }
        }
    }
    return 0;
}
