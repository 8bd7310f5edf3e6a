#include "Formats.h"

#include <cstdio>

namespace rphost {

namespace {

constexpr std::size_t MAX_CAN_DATA = 8;
constexpr std::uint8_t GLOBAL_ADDRESS = 0xFF;

int hexValue(char aCharacter) {
    if (aCharacter >= '0' && aCharacter <= '9') {
        return aCharacter - '0';
    }
    if (aCharacter >= 'a' && aCharacter <= 'f') {
        return aCharacter - 'a' + 10;
    }
    if (aCharacter >= 'A' && aCharacter <= 'F') {
        return aCharacter - 'A' + 10;
    }
    return -1;
}

// Hexadecimal pairs; aSeparators may stand between two pairs (never first or last, never doubled).
std::optional<Bytes> parsePairs(std::string_view aText, std::string_view aSeparators) {
    Bytes bytes;
    std::size_t i = 0;
    while (i < aText.size()) {
        if (!bytes.empty() && aSeparators.find(aText[i]) != std::string_view::npos) {
            ++i;
            if (i == aText.size()) {
                return std::nullopt;
            }
        }
        if (i + 1 >= aText.size()) {
            return std::nullopt; // an odd digit at the end
        }
        const int high = hexValue(aText[i]);
        const int low = hexValue(aText[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        i += 2;
    }
    return bytes;
}

// Hexadecimal pairs without separators, appended.
void appendPairs(std::string& aText, std::span<const std::uint8_t> aBytes) {
    for (const std::uint8_t byte : aBytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
        aText += pair;
    }
}

std::uint8_t byteAt(std::uint32_t aValue, unsigned aShift) {
    return static_cast<std::uint8_t>((aValue >> aShift) & 0xFFU);
}

} // namespace

Family familyOf(std::string_view aProtocol) {
    if (aProtocol == "J1939") {
        return Family::J1939;
    }
    if (aProtocol.find("CAN") != std::string_view::npos) {
        return Family::Can;
    }
    if (aProtocol == "J1708" || aProtocol == "ATAHS" || aProtocol == "TESTATAHS") {
        return Family::J1708;
    }
    return Family::Plain;
}

std::optional<std::uint32_t> parseNumber(std::string_view aText) {
    if (aText.empty() || aText.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char digit : aText) {
        const int nibble = hexValue(digit);
        if (nibble < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(nibble);
    }
    return value;
}

bool carriesCanFrames(Family aFamily) {
    return aFamily == Family::J1939 || aFamily == Family::Can;
}

namespace {

// ID#DATA with at most aMaxData data bytes.
std::optional<CanFrame> parseFrameUpTo(std::string_view aText, std::size_t aMaxData) {
    const std::size_t hash = aText.find('#');
    if (hash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view idText = aText.substr(0, hash);
    if (idText.size() != 3 && idText.size() != 8) {
        return std::nullopt;
    }
    CanFrame frame;
    frame.extended = idText.size() == 8;
    const std::optional<std::uint32_t> id = parseNumber(idText);
    if (!id || *id > (frame.extended ? EXTENDED_ID_MASK : STANDARD_ID_MASK)) {
        return std::nullopt;
    }
    frame.id = *id;
    const std::optional<Bytes> data = parsePairs(aText.substr(hash + 1), ".");
    if (!data || data->size() > aMaxData) {
        return std::nullopt;
    }
    frame.data = *data;
    return frame;
}

} // namespace

std::optional<CanFrame> parseFrame(std::string_view aText) { return parseFrameUpTo(aText, MAX_CAN_DATA); }

std::optional<CanFrame> parseLongJ1939Frame(std::string_view aText) {
    std::optional<CanFrame> frame = parseFrameUpTo(aText, MAX_J1939_DATA);
    return frame && frame->extended ? frame : std::nullopt;
}

std::string formatJ1939Message(const J1939Message& aMessage) {
    char header[32];
    std::snprintf(header, sizeof header, "%05X %u %02X %02X #", static_cast<unsigned>(aMessage.pgn & 0x3FFFFU),
                  static_cast<unsigned>(aMessage.priority & 7U), static_cast<unsigned>(aMessage.source),
                  static_cast<unsigned>(aMessage.destination));
    std::string text = header;
    appendPairs(text, aMessage.data);
    return text;
}

std::optional<J1939Message> parseJ1939Message(std::string_view aText) {
    // Fields separated by single blanks: PGN, priority, source, destination, #DATA.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t blank = aText.find(' '); blank != std::string_view::npos; blank = aText.find(' ', start)) {
        fields.push_back(aText.substr(start, blank - start));
        start = blank + 1;
    }
    fields.push_back(aText.substr(start));
    if (fields.size() != 5 || fields[0].size() != 5 || fields[1].size() != 1 || fields[2].size() != 2 ||
        fields[3].size() != 2 || fields[4].empty() || fields[4][0] != '#') {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> pgn = parseNumber(fields[0]);
    const std::optional<std::uint32_t> priority = parseNumber(fields[1]);
    const std::optional<std::uint32_t> source = parseNumber(fields[2]);
    const std::optional<std::uint32_t> destination = parseNumber(fields[3]);
    const std::optional<Bytes> data = parsePairs(fields[4].substr(1), "");
    if (!pgn || *pgn > 0x3FFFFU || !priority || *priority > 7 || !source || !destination || !data ||
        data->size() > MAX_J1939_DATA) {
        return std::nullopt;
    }
    return J1939Message{*pgn, static_cast<std::uint8_t>(*priority), static_cast<std::uint8_t>(*source),
                        static_cast<std::uint8_t>(*destination), *data};
}

std::optional<J1939Message> toJ1939Message(std::span<const std::uint8_t> aBody) {
    constexpr std::size_t HEADER = 6;
    if (aBody.size() < HEADER || aBody.size() > HEADER + MAX_J1939_DATA) {
        return std::nullopt;
    }
    J1939Message message;
    message.pgn = aBody[0] | std::uint32_t{aBody[1]} << 8 | std::uint32_t{aBody[2] & 3U} << 16;
    message.priority = static_cast<std::uint8_t>(aBody[3] & 7U);
    message.source = aBody[4];
    message.destination = aBody[5];
    message.data.assign(aBody.begin() + HEADER, aBody.end());
    return message;
}

std::string formatFrame(const CanFrame& aFrame) {
    char id[16];
    std::snprintf(id, sizeof id, aFrame.extended ? "%08X#" : "%03X#", static_cast<unsigned>(aFrame.id));
    std::string text = id;
    appendPairs(text, aFrame.data);
    return text;
}

std::optional<Bytes> parseBytes(std::string_view aText) {
    std::optional<Bytes> bytes = parsePairs(aText, " .");
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::string formatBytes(std::span<const std::uint8_t> aBytes) {
    std::string text;
    for (const std::uint8_t byte : aBytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

std::string formatMessage(Family aFamily, std::span<const std::uint8_t> aBody) {
    if (carriesCanFrames(aFamily)) {
        if (const std::optional<CanFrame> frame = toFrame(aFamily, aBody)) {
            return formatFrame(*frame);
        }
    }
    return formatBytes(aBody);
}

std::string formatTime(std::int64_t aMicroseconds) {
    char text[40];
    std::snprintf(text, sizeof text, "(%lld.%06lld)", static_cast<long long>(aMicroseconds / 1000000),
                  static_cast<long long>(aMicroseconds % 1000000));
    return text;
}

std::optional<Bytes> toMessage(Family aFamily, const CanFrame& aFrame) {
    if (aFamily == Family::J1939) {
        if (!aFrame.extended) {
            return std::nullopt;
        }
        const std::uint8_t format = byteAt(aFrame.id, 16);
        const std::uint8_t specific = byteAt(aFrame.id, 8);
        const bool pdu2 = format >= PDU2_FIRST_FORMAT;
        Bytes message{pdu2 ? specific : std::uint8_t{0},
                      format,
                      static_cast<std::uint8_t>((aFrame.id >> 24) & 3U),
                      static_cast<std::uint8_t>((aFrame.id >> 26) & 7U),
                      byteAt(aFrame.id, 0),
                      pdu2 ? GLOBAL_ADDRESS : specific};
        message.insert(message.end(), aFrame.data.begin(), aFrame.data.end());
        return message;
    }
    if (aFamily == Family::Can) {
        Bytes message{aFrame.extended ? std::uint8_t{1} : std::uint8_t{0}};
        if (aFrame.extended) {
            message.push_back(byteAt(aFrame.id, 24));
            message.push_back(byteAt(aFrame.id, 16));
        }
        message.push_back(byteAt(aFrame.id, 8));
        message.push_back(byteAt(aFrame.id, 0));
        message.insert(message.end(), aFrame.data.begin(), aFrame.data.end());
        return message;
    }
    return std::nullopt;
}

std::optional<CanFrame> toFrame(Family aFamily, std::span<const std::uint8_t> aBody) {
    CanFrame frame;
    std::size_t header = 0;
    if (aFamily == Family::J1939) {
        header = 6;
        if (aBody.size() < header) {
            return std::nullopt;
        }
        const std::uint8_t format = aBody[1];
        const std::uint8_t specific = format >= PDU2_FIRST_FORMAT ? aBody[0] : aBody[5];
        frame.id = std::uint32_t{aBody[3] & 7U} << 26 | std::uint32_t{aBody[2] & 3U} << 24 |
                   std::uint32_t{format} << 16 | std::uint32_t{specific} << 8 | aBody[4];
    } else if (aFamily == Family::Can) {
        if (aBody.empty()) {
            return std::nullopt;
        }
        frame.extended = (aBody[0] & 1U) != 0;
        header = frame.extended ? 5 : 3;
        if (aBody.size() < header) {
            return std::nullopt;
        }
        for (std::size_t i = 1; i < header; ++i) {
            frame.id = frame.id << 8 | aBody[i];
        }
        frame.id &= frame.extended ? EXTENDED_ID_MASK : STANDARD_ID_MASK;
    } else {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> data = aBody.subspan(header);
    if (data.size() > MAX_CAN_DATA) {
        return std::nullopt;
    }
    frame.data.assign(data.begin(), data.end());
    return frame;
}

Bytes j1708Message(std::uint8_t aPriority, const Bytes& aMidAndData) {
    Bytes message{aPriority};
    message.insert(message.end(), aMidAndData.begin(), aMidAndData.end());
    return message;
}

} // namespace rphost
