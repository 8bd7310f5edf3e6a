#include "adapter/client/ProtocolName.h"

namespace velkorrp {

namespace {

// More digits than any rate has: the value is refused before it could overflow.
constexpr std::size_t MAX_DIGITS = 9;

bool sameLetters(std::string_view p_text, std::string_view p_word) {
    if (p_text.size() != p_word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < p_text.size(); ++i) {
        const char c =
            p_text[i] >= 'A' && p_text[i] <= 'Z' ? static_cast<char>(p_text[i] - 'A' + 'a') : p_text[i];
        const char w =
            p_word[i] >= 'A' && p_word[i] <= 'Z' ? static_cast<char>(p_word[i] - 'A' + 'a') : p_word[i];
        if (c != w) {
            return false;
        }
    }
    return true;
}

// A decimal number of 1 to MAX_DIGITS digits and nothing else; none otherwise.
std::optional<std::int32_t> decimal(std::string_view p_text) {
    if (p_text.empty() || p_text.size() > MAX_DIGITS) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    for (const char c : p_text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// "250 kbit/s", "9600 bit/s".
std::string rateText(std::int32_t p_bitRate) {
    if (p_bitRate % 1000 == 0) {
        return std::to_string(p_bitRate / 1000) + " kbit/s";
    }
    return std::to_string(p_bitRate) + " bit/s";
}

// The Baud= values that name p_bitRate.
std::string rateForms(std::int32_t p_bitRate) {
    if (p_bitRate % 1000 == 0) {
        return "Baud=" + std::to_string(p_bitRate / 1000) + ", Baud=" + std::to_string(p_bitRate) +
               " or Baud=Auto";
    }
    return "Baud=" + std::to_string(p_bitRate) + " or Baud=Auto";
}

bool namesRate(std::string_view p_value, std::int32_t p_bitRate) {
    if (sameLetters(p_value, "auto")) {
        return true;
    }
    const std::optional<std::int32_t> rate = decimal(p_value);
    return rate && (*rate == p_bitRate || (p_bitRate % 1000 == 0 && *rate == p_bitRate / 1000));
}

} // namespace

std::optional<ProtocolName> splitProtocolName(const char* p_name) {
    if (p_name == nullptr) {
        return std::nullopt;
    }
    std::size_t length = 0;
    while (p_name[length] != '\0') {
        if (length == MAX_PROTOCOL_NAME) {
            return std::nullopt;
        }
        ++length;
    }
    const std::string_view name(p_name, length);
    ProtocolName split;
    const std::size_t colon = name.find(':');
    split.base = std::string(name.substr(0, colon));
    if (colon != std::string_view::npos) {
        split.parameters = std::string(name.substr(colon + 1));
        split.hasParameters = true;
    }
    return split;
}

std::optional<std::string> parameterFailure(std::string_view p_parameters, std::string_view p_protocol,
                                            std::int32_t p_bitRate) {
    const std::string protocol(p_protocol);
    if (p_bitRate <= 0) {
        return "The cable does not run " + protocol + ", so it takes no parameters after its name.";
    }
    const std::string grammar =
        "The text after \"" + protocol +
        ":\" is not in the form the cable takes: Baud= and Channel= items, each once, "
        "separated by commas.";
    bool baudSeen = false;
    bool channelSeen = false;
    std::string_view rest = p_parameters;
    // An empty text (a name ending in the colon) has no item, which is an error as well.
    do {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            return grammar;
        }
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = item.substr(equals + 1);
        if (sameLetters(key, "baud") && !baudSeen) {
            baudSeen = true;
            if (!namesRate(value, p_bitRate)) {
                return "The cable runs " + protocol + " at " + rateText(p_bitRate) +
                       " only: " + rateForms(p_bitRate) + ".";
            }
        } else if (sameLetters(key, "channel") && !channelSeen) {
            channelSeen = true;
            if (decimal(value) != 1) {
                return "The cable has one " + protocol + " channel: Channel=1.";
            }
        } else {
            return grammar;
        }
        if (comma != std::string_view::npos && rest.empty()) {
            return grammar; // a comma at the end
        }
    } while (!rest.empty());
    return std::nullopt;
}

} // namespace velkorrp
