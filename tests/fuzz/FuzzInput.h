#pragma once

// What every fuzz target shares: the bytes libFuzzer hands over, taken apart piece by piece, and the
// check that turns a broken law into a crash, so that libFuzzer keeps the input that shows it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

// Stops the run with the law that failed. libFuzzer writes the input as a file (-artifact_prefix).
#define FUZZ_CHECK(p_condition, p_what)                                                                      \
    do {                                                                                                     \
        if (!(p_condition)) {                                                                                \
            std::fprintf(stderr, "%s:%d: law broken: %s (%s)\n", __FILE__, __LINE__, p_what, #p_condition);  \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// Reads the fuzzer's bytes front to back; past the end every read gives zeros or nothing.
class Input {
public:
    Input(const std::uint8_t* p_data, std::size_t p_size) : m_rest(p_data, p_size) {}

    bool empty() const { return m_rest.empty(); }
    std::size_t left() const { return m_rest.size(); }

    std::uint8_t byte() {
        if (m_rest.empty()) {
            return 0;
        }
        const std::uint8_t value = m_rest.front();
        m_rest = m_rest.subspan(1);
        return value;
    }

    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }

    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }

    // Up to p_count bytes.
    Bytes bytes(std::size_t p_count) {
        const std::size_t count = std::min(p_count, m_rest.size());
        Bytes taken(m_rest.begin(), m_rest.begin() + static_cast<std::ptrdiff_t>(count));
        m_rest = m_rest.subspan(count);
        return taken;
    }

    // A run whose length is the next byte (at most p_limit).
    Bytes run(std::size_t p_limit = 255) { return bytes(std::min<std::size_t>(byte(), p_limit)); }

    Bytes rest() { return bytes(m_rest.size()); }

private:
    std::span<const std::uint8_t> m_rest;
};

} // namespace fuzz
