#include "LinkCodec.h"

#include "errors/InvalidParameter.h"

namespace cablesim {

namespace {

constexpr std::size_t RUN = 7;

std::size_t groupCount(std::size_t p_length) {
    return (p_length + RUN - 1) / RUN;
}

[[noreturn]] void refuse(const char* p_file, std::uint32_t p_line, const char* p_message,
                         const char* p_param) {
    InvalidParameter error(p_file, p_line, p_message, NO_ERROR_CODE);
    error.setMethodName("cablesim::encodeFrame");
    error.setParameterName(p_param);
    throw error;
}

} // namespace

Bytes packPayload(const Bytes& p_payload) {
    const std::size_t length = p_payload.size();
    const std::size_t groups = groupCount(length);
    Bytes out(groups, 0);
    out.reserve(groups + length);
    const std::size_t head = length % RUN;
    std::size_t index = 0;
    std::size_t group = 0;
    if (head > 0) {
        // Bits head-1 .. 0 of the first group byte, first payload byte highest.
        for (; index < head; ++index) {
            const auto bit = static_cast<std::uint8_t>((p_payload[index] >> 7) << (head - 1 - index));
            out[group] = static_cast<std::uint8_t>(out[group] | bit);
        }
        ++group;
    }
    for (; group < groups; ++group) {
        for (std::size_t k = 0; k < RUN; ++k, ++index) {
            const auto bit = static_cast<std::uint8_t>((p_payload[index] >> 7) << (6 - k));
            out[group] = static_cast<std::uint8_t>(out[group] | bit);
        }
    }
    for (const std::uint8_t byte : p_payload) {
        out.push_back(static_cast<std::uint8_t>(byte & 0x7F));
    }
    return out;
}

std::optional<Bytes> unpackPayload(std::size_t p_groupCount, const Bytes& p_bytes) {
    if (p_groupCount == 0 || p_bytes.size() < p_groupCount) {
        return std::nullopt;
    }
    const std::size_t length = p_bytes.size() - p_groupCount;
    const std::size_t head = length % RUN;
    // Exactly ceil(length / 7) group bytes serve the data; any other count is a broken frame.
    if (groupCount(length) != p_groupCount) {
        return std::nullopt;
    }
    Bytes out(p_bytes.begin() + static_cast<std::ptrdiff_t>(p_groupCount), p_bytes.end());
    std::size_t index = 0;
    std::size_t group = 0;
    if (head > 0) {
        for (; index < head; ++index) {
            const std::uint8_t bit = (p_bytes[group] >> (head - 1 - index)) & 1U;
            out[index] = static_cast<std::uint8_t>(out[index] | (bit << 7));
        }
        ++group;
    }
    for (; index < length; ++group) {
        for (std::size_t k = 0; k < RUN; ++k, ++index) {
            const std::uint8_t bit = (p_bytes[group] >> (6 - k)) & 1U;
            out[index] = static_cast<std::uint8_t>(out[index] | (bit << 7));
        }
    }
    return out;
}

Bytes encodeTypedFrame(std::uint8_t p_type, const Bytes& p_payload) {
    if (p_type > CONTROL_FRAME) {
        refuse(__FILE__, __LINE__, "A frame type runs from 0 to 31.", "p_type");
    }
    if (p_payload.empty() || p_payload.size() > 255) {
        refuse(__FILE__, __LINE__, "A typed frame carries 1 to 255 payload bytes.", "p_payload");
    }
    const auto length = static_cast<std::uint8_t>(p_payload.size());
    Bytes frame{static_cast<std::uint8_t>(0xC0 | (p_type << 1) | (length >> 7)),
                static_cast<std::uint8_t>(length & 0x7F)};
    const Bytes packed = packPayload(p_payload);
    frame.insert(frame.end(), packed.begin(), packed.end());
    return frame;
}

Bytes encodeFrame(std::uint8_t p_type, const Bytes& p_payload) {
    if (p_type != CABLE_FRAME) {
        return encodeTypedFrame(p_type, p_payload);
    }
    if (p_payload.size() != CABLE_PAYLOAD_SIZE) {
        refuse(__FILE__, __LINE__, "A type-0 frame carries exactly 13 payload bytes.", "p_payload");
    }
    Bytes frame = packPayload(p_payload);
    frame[0] = static_cast<std::uint8_t>((frame[0] | 0x80) & 0xBF);
    return frame;
}

std::uint8_t j1708Checksum(const Bytes& p_bytes) {
    unsigned sum = 0;
    for (const std::uint8_t byte : p_bytes) {
        sum += byte;
    }
    return static_cast<std::uint8_t>((0x100U - (sum & 0xFFU)) & 0xFFU);
}

} // namespace cablesim
