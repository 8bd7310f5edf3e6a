#include "Formats.h"

#include <cstdio>
#include <iterator>

namespace rphost {

namespace {

constexpr std::size_t MAX_CAN_DATA = 8;
constexpr std::uint8_t GLOBAL_ADDRESS = 0xFF;

int hexValue(char p_character) {
    if (p_character >= '0' && p_character <= '9') {
        return p_character - '0';
    }
    if (p_character >= 'a' && p_character <= 'f') {
        return p_character - 'a' + 10;
    }
    if (p_character >= 'A' && p_character <= 'F') {
        return p_character - 'A' + 10;
    }
    return -1;
}

// Hexadecimal pairs; p_separators may stand between two pairs (never first or last, never doubled).
std::optional<Bytes> parsePairs(std::string_view p_text, std::string_view p_separators) {
    Bytes bytes;
    std::size_t i = 0;
    while (i < p_text.size()) {
        if (!bytes.empty() && p_separators.find(p_text[i]) != std::string_view::npos) {
            ++i;
            if (i == p_text.size()) {
                return std::nullopt;
            }
        }
        if (i + 1 >= p_text.size()) {
            return std::nullopt; // an odd digit at the end
        }
        const int high = hexValue(p_text[i]);
        const int low = hexValue(p_text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        i += 2;
    }
    return bytes;
}

// Hexadecimal pairs without separators, appended.
void appendPairs(std::string& p_text, std::span<const std::uint8_t> p_bytes) {
    for (const std::uint8_t byte : p_bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
        p_text += pair;
    }
}

std::uint8_t byteAt(std::uint32_t p_value, unsigned p_shift) {
    return static_cast<std::uint8_t>((p_value >> p_shift) & 0xFFU);
}

} // namespace

Family familyOf(std::string_view p_protocol) {
    if (p_protocol == "J1939") {
        return Family::J1939;
    }
    if (p_protocol == "ISO15765" || p_protocol.starts_with("ISO15765:")) {
        return Family::Iso15765;
    }
    if (p_protocol.find("CAN") != std::string_view::npos) {
        return Family::Can;
    }
    if (p_protocol == "J1708" || p_protocol == "ATAHS" || p_protocol == "TESTATAHS") {
        return Family::J1708;
    }
    return Family::Plain;
}

std::optional<std::uint32_t> parseNumber(std::string_view p_text) {
    if (p_text.empty() || p_text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char digit : p_text) {
        const int nibble = hexValue(digit);
        if (nibble < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(nibble);
    }
    return value;
}

bool carriesCanFrames(Family p_family) {
    return p_family == Family::J1939 || p_family == Family::Can;
}

namespace {

// ID#DATA with at most p_maxData data bytes.
std::optional<CanFrame> parseFrameUpTo(std::string_view p_text, std::size_t p_maxData) {
    const std::size_t hash = p_text.find('#');
    if (hash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view idText = p_text.substr(0, hash);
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
    const std::optional<Bytes> data = parsePairs(p_text.substr(hash + 1), ".");
    if (!data || data->size() > p_maxData) {
        return std::nullopt;
    }
    frame.data = *data;
    return frame;
}

} // namespace

std::optional<CanFrame> parseFrame(std::string_view p_text) {
    return parseFrameUpTo(p_text, MAX_CAN_DATA);
}

std::optional<std::size_t> frameDataCount(std::string_view p_text) {
    const std::optional<CanFrame> frame = parseFrameUpTo(p_text, p_text.size());
    return frame ? std::optional<std::size_t>(frame->data.size()) : std::nullopt;
}

std::optional<CanFrame> parseLongJ1939Frame(std::string_view p_text) {
    std::optional<CanFrame> frame = parseFrameUpTo(p_text, MAX_J1939_DATA);
    return frame && frame->extended ? frame : std::nullopt;
}

std::string formatJ1939Message(const J1939Message& p_message) {
    char header[32];
    std::snprintf(header, sizeof header, "%05X %u %02X %02X #",
                  static_cast<unsigned>(p_message.pgn & 0x3FFFFU),
                  static_cast<unsigned>(p_message.priority & 7U), static_cast<unsigned>(p_message.source),
                  static_cast<unsigned>(p_message.destination));
    std::string text = header;
    appendPairs(text, p_message.data);
    return text;
}

std::optional<J1939Message> parseJ1939Message(std::string_view p_text) {
    // Fields separated by single blanks: PGN, priority, source, destination, #DATA.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t blank = p_text.find(' '); blank != std::string_view::npos;
         blank = p_text.find(' ', start)) {
        fields.push_back(p_text.substr(start, blank - start));
        start = blank + 1;
    }
    fields.push_back(p_text.substr(start));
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

std::string formatFrame(const CanFrame& p_frame) {
    char id[16];
    std::snprintf(id, sizeof id, p_frame.extended ? "%08X#" : "%03X#", static_cast<unsigned>(p_frame.id));
    std::string text = id;
    appendPairs(text, p_frame.data);
    return text;
}

std::optional<Bytes> parseBytes(std::string_view p_text) {
    std::optional<Bytes> bytes = parsePairs(p_text, " .");
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::string formatBytes(std::span<const std::uint8_t> p_bytes) {
    std::string text;
    for (const std::uint8_t byte : p_bytes) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
        if (!text.empty()) {
            text += ' ';
        }
        text += pair;
    }
    return text;
}

std::string formatMessage(Family p_family, std::span<const std::uint8_t> p_body) {
    if (carriesCanFrames(p_family)) {
        if (const std::optional<CanFrame> frame = toFrame(p_family, p_body)) {
            return formatFrame(*frame);
        }
    }
    return formatBytes(p_body);
}

std::string formatReceived(Family p_family, std::span<const std::uint8_t> p_body, J1939Lines p_lines) {
    if (p_family == Family::Iso15765) {
        if (const std::optional<Iso15765Message> message = toIso15765Message(p_body)) {
            return formatIso15765(*message);
        }
    }
    if (p_family == Family::J1939 && p_lines == J1939Lines::WholeMessages) {
        if (const std::optional<J1939Message> message = toJ1939Message(p_body)) {
            return formatJ1939Message(*message);
        }
    }
    return formatMessage(p_family, p_body);
}

std::string formatEcho(Family p_family, std::span<const std::uint8_t> p_body) {
    if (p_family != Family::J1939 || p_body.size() < J1939_HEADER_SIZE) {
        return formatMessage(p_family, p_body);
    }
    if (p_body.size() > J1939_HEADER_SIZE + MAX_CAN_DATA) {
        return formatReceived(p_family, p_body, J1939Lines::WholeMessages);
    }
    Bytes frame(p_body.begin(), p_body.end());
    frame.resize(J1939_HEADER_SIZE + MAX_CAN_DATA, 0xFF);
    return formatReceived(p_family, frame, J1939Lines::Frames);
}

std::string nResultName(std::uint8_t p_result) {
    static constexpr const char* NAMES[] = {"N_OK",       "N_TIMEOUT_A",   "N_TIMEOUT_Bs", "N_TIMEOUT_Cr",
                                            "N_WRONG_SN", "N_INVALID_FS",  "N_UNEXP_PDU",  "N_WFT_OVRN",
                                            "N_BUFFER_OVERFLOW", "N_ERROR"};
    if (p_result < std::size(NAMES)) {
        return NAMES[p_result];
    }
    char text[24];
    std::snprintf(text, sizeof text, "N_Result 0x%02X", static_cast<unsigned>(p_result));
    return text;
}

std::string formatIso15765(const Iso15765Message& p_message) {
    char address[16];
    std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(p_message.identifier & EXTENDED_ID_MASK));
    std::string text = address;
    if (p_message.extended()) {
        std::snprintf(address, sizeof address, "/%02X", static_cast<unsigned>(p_message.extendedAddress));
        text += address;
    }
    switch (p_message.indication) {
    case Iso15765Indication::Message:
        text += "#";
        appendPairs(text, p_message.data);
        return text;
    case Iso15765Indication::Confirmation:
        return text + (p_message.data.at(0) == 0 ? " sent " : " not sent ") + nResultName(p_message.data.at(0));
    case Iso15765Indication::FirstFrame:
        return text + " first frame, " +
               std::to_string(unsigned{p_message.data.at(0)} << 8 | p_message.data.at(1)) + " bytes coming";
    case Iso15765Indication::ReceiveError:
        break;
    }
    return text + " receive failed " + nResultName(p_message.data.at(0));
}

std::optional<Iso15765Message> parseIso15765(std::string_view p_text) {
    const std::size_t hash = p_text.find('#');
    if (hash == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view address = p_text.substr(0, hash);
    Iso15765Message message;
    if (const std::size_t slash = address.find('/'); slash != std::string_view::npos) {
        const std::string_view extension = address.substr(slash + 1);
        const std::optional<std::uint32_t> value = parseNumber(extension);
        if (extension.size() != 2 || !value) {
            return std::nullopt;
        }
        message.type = ISO15765_EXTENDED_ADDRESSING;
        message.extendedAddress = static_cast<std::uint8_t>(*value);
        address = address.substr(0, slash);
    }
    const std::optional<std::uint32_t> id = parseNumber(address);
    if (address.size() != 8 || !id || *id > EXTENDED_ID_MASK) {
        return std::nullopt;
    }
    message.identifier = *id;
    const std::optional<Bytes> data = parsePairs(p_text.substr(hash + 1), ".");
    if (!data || data->empty() || data->size() > MAX_ISO15765_DATA) {
        return std::nullopt;
    }
    message.data = *data;
    return message;
}

Bytes iso15765SendMessage(const Iso15765Message& p_message) {
    Bytes message{p_message.type,
                  byteAt(p_message.identifier, 24),
                  byteAt(p_message.identifier, 16),
                  byteAt(p_message.identifier, 8),
                  byteAt(p_message.identifier, 0),
                  p_message.extendedAddress};
    message.insert(message.end(), p_message.data.begin(), p_message.data.end());
    return message;
}

std::string formatTime(std::int64_t p_microseconds) {
    char text[40];
    std::snprintf(text, sizeof text, "(%lld.%06lld)", static_cast<long long>(p_microseconds / 1000000),
                  static_cast<long long>(p_microseconds % 1000000));
    return text;
}

std::optional<Bytes> toMessage(Family p_family, const CanFrame& p_frame) {
    if (p_family == Family::J1939) {
        if (!p_frame.extended) {
            return std::nullopt;
        }
        const std::uint8_t format = byteAt(p_frame.id, 16);
        const std::uint8_t specific = byteAt(p_frame.id, 8);
        const bool pdu2 = format >= PDU2_FIRST_FORMAT;
        Bytes message{pdu2 ? specific : std::uint8_t{0},
                      format,
                      static_cast<std::uint8_t>((p_frame.id >> 24) & 3U),
                      static_cast<std::uint8_t>((p_frame.id >> 26) & 7U),
                      byteAt(p_frame.id, 0),
                      pdu2 ? GLOBAL_ADDRESS : specific};
        message.insert(message.end(), p_frame.data.begin(), p_frame.data.end());
        return message;
    }
    if (p_family == Family::Can) {
        Bytes message{p_frame.extended ? std::uint8_t{1} : std::uint8_t{0}};
        if (p_frame.extended) {
            message.push_back(byteAt(p_frame.id, 24));
            message.push_back(byteAt(p_frame.id, 16));
        }
        message.push_back(byteAt(p_frame.id, 8));
        message.push_back(byteAt(p_frame.id, 0));
        message.insert(message.end(), p_frame.data.begin(), p_frame.data.end());
        return message;
    }
    return std::nullopt;
}

std::optional<CanFrame> toFrame(Family p_family, std::span<const std::uint8_t> p_body) {
    CanFrame frame;
    if (p_family == Family::J1939) {
        std::optional<J1939Message> message = toJ1939Message(p_body);
        if (!message || message->data.size() > MAX_CAN_DATA) {
            return std::nullopt;
        }
        const std::uint8_t format = byteAt(message->pgn, 8);
        const std::uint8_t specific = format >= PDU2_FIRST_FORMAT ? byteAt(message->pgn, 0) : message->destination;
        frame.id = std::uint32_t{message->priority} << 26 | (message->pgn >> 16) << 24 | std::uint32_t{format} << 16 |
                   std::uint32_t{specific} << 8 | message->source;
        frame.data = std::move(message->data);
        return frame;
    }
    std::size_t header = 0;
    if (p_family == Family::Can) {
        if (p_body.empty()) {
            return std::nullopt;
        }
        frame.extended = (p_body[0] & 1U) != 0;
        header = frame.extended ? 5 : 3;
        if (p_body.size() < header) {
            return std::nullopt;
        }
        for (std::size_t i = 1; i < header; ++i) {
            frame.id = frame.id << 8 | p_body[i];
        }
        frame.id &= frame.extended ? EXTENDED_ID_MASK : STANDARD_ID_MASK;
    } else {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> data = p_body.subspan(header);
    if (data.size() > MAX_CAN_DATA) {
        return std::nullopt;
    }
    frame.data.assign(data.begin(), data.end());
    return frame;
}

Bytes j1708Message(std::uint8_t p_priority, const Bytes& p_midAndData) {
    Bytes message{p_priority};
    message.insert(message.end(), p_midAndData.begin(), p_midAndData.end());
    return message;
}

} // namespace rphost
