// Protocol names as hosts give them to RP1210_ClientConnect, with RP1210C's parameters, under
// arbitrary text.
//
// Laws:
// - a name is split at its first colon into the text before and after it, and refused exactly when
//   it is longer than MAX_PROTOCOL_NAME;
// - parameters the cable serves are one or two items, "Baud=" with the bus's rate (kbit/s or bit/s,
//   or Auto) and "Channel=1", each at most once, keys in any letter case, nothing else;
// - a refusal says why in a printable sentence that never repeats the host's text; a protocol the
//   cable does not run takes no parameters at all.
#include "FuzzInput.h"

#include "adapter/client/ProtocolName.h"

#include <string>
#include <string_view>

namespace {

std::string lowered(std::string_view p_text) {
    std::string text(p_text);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool digitsNaming(std::string_view p_value, std::int32_t p_rate) {
    if (p_value.empty() || p_value.size() > 9 || p_value.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    const long value = std::stol(std::string(p_value));
    return value == p_rate || (p_rate % 1000 == 0 && value == p_rate / 1000);
}

// The grammar, written again from its description.
bool served(std::string_view p_parameters, std::int32_t p_rate) {
    bool baud = false;
    bool channel = false;
    std::string_view rest = p_parameters;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string item = lowered(rest.substr(0, comma));
        if (item.rfind("baud=", 0) == 0 && !baud) {
            baud = true;
            if (item.substr(5) != "auto" && !digitsNaming(item.substr(5), p_rate)) {
                return false;
            }
        } else if (item.rfind("channel=", 0) == 0 && !channel) {
            channel = true;
            if (!digitsNaming(item.substr(8), 1)) {
                return false;
            }
        } else {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        rest = rest.substr(comma + 1);
    }
}

bool printable(const std::string& p_text) {
    for (const char c : p_text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            return false;
        }
    }
    return !p_text.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    // The name as a C string: up to its first zero byte.
    std::string name(reinterpret_cast<const char*>(p_data), p_size);
    name = name.substr(0, name.find('\0'));

    const std::optional<velkorrp::ProtocolName> split = velkorrp::splitProtocolName(name.c_str());
    FUZZ_CHECK(split.has_value() == (name.size() <= velkorrp::MAX_PROTOCOL_NAME), "refused exactly when too long");
    if (!split) {
        return 0;
    }
    const std::size_t colon = name.find(':');
    FUZZ_CHECK(split->hasParameters == (colon != std::string::npos), "parameters exactly after a colon");
    FUZZ_CHECK(split->base == name.substr(0, colon), "the text before the colon");
    FUZZ_CHECK(!split->hasParameters || split->parameters == name.substr(colon + 1), "the text after the colon");

    for (const std::int32_t rate : {250000, 9600, 8192}) {
        const std::optional<std::string> failure = velkorrp::parameterFailure(split->parameters, "J1939", rate);
        FUZZ_CHECK(failure.has_value() != served(split->parameters, rate), "served as the grammar says");
        FUZZ_CHECK(!failure || printable(*failure), "a printable reason");
        // One of a few fixed sentences: its length does not grow with what the host wrote.
        FUZZ_CHECK(!failure || failure->size() <= 160, "the reason does not repeat the host's text");
    }
    FUZZ_CHECK(velkorrp::parameterFailure(split->parameters, "P2", 0).has_value(), "no parameters without a bus");
    return 0;
}
