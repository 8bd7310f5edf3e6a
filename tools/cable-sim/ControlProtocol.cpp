#include "ControlProtocol.h"

#include "Hex.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace cablesim::control {

namespace {
constexpr char DIGITS[] = "0123456789abcdef";
} // namespace

std::string toHex(const Bytes& p_bytes) {
    if (p_bytes.empty()) {
        return "-";
    }
    std::string text;
    text.reserve(p_bytes.size() * 2);
    for (const std::uint8_t byte : p_bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

std::optional<Bytes> fromHex(std::string_view p_text) {
    if (p_text == "-") {
        return Bytes{};
    }
    if (p_text.empty() || p_text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(p_text.size() / 2);
    for (std::size_t i = 0; i < p_text.size(); i += 2) {
        const int high = hexDigit(p_text[i]);
        const int low = hexDigit(p_text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::vector<std::string> words(std::string_view p_line) {
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < p_line.size()) {
        const std::size_t begin = p_line.find_first_not_of(" \t\r", at);
        if (begin == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(p_line.find_first_of(" \t\r", begin), p_line.size());
        result.emplace_back(p_line.substr(begin, end - begin));
        at = end;
    }
    return result;
}

std::optional<long long> number(const std::string& p_word, long long p_min, long long p_max) {
    long long value = 0;
    const char* end = p_word.data() + p_word.size();
    const auto [stop, error] = std::from_chars(p_word.data(), end, value);
    if (error != std::errc{} || stop != end || value < p_min || value > p_max) {
        return std::nullopt;
    }
    return value;
}

std::string formatFrame(const FrameLine& p_frame) {
    std::string text;
    text += DIGITS[p_frame.type >> 4];
    text += DIGITS[p_frame.type & 0x0F];
    return text + ' ' + toHex(p_frame.payload) + ' ' + toHex(p_frame.wire) + ' ' + std::to_string(p_frame.micros);
}

std::optional<FrameLine> parseFrame(std::string_view p_line) {
    const std::vector<std::string> parts = words(p_line);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    const auto type = fromHex(parts[0]);
    auto payload = fromHex(parts[1]);
    auto wire = fromHex(parts[2]);
    const auto micros = number(parts[3], 0, INT64_MAX);
    if (!type || type->size() != 1 || !payload || !wire || !micros) {
        return std::nullopt;
    }
    return FrameLine{(*type)[0], std::move(*payload), std::move(*wire), *micros};
}

} // namespace cablesim::control
