#include "adapter/local/LocalMessage.h"

#include <limits>

namespace velkorrp::local {

namespace {

// Which values of a kind are 16-bit quantities, one bit per value (bit 0 the first).
struct Shape {
    std::size_t values;
    std::uint32_t shortValues;
    std::uint32_t flags; // values that are 0 or 1
};

std::optional<Shape> shapeOf(std::uint8_t p_kind) {
    switch (static_cast<Kind>(p_kind)) {
    case Kind::Hello: return Shape{2, 0b10, 0};
    case Kind::Connect: return Shape{4, 0b1001, 0};
    case Kind::Disconnect: return Shape{0, 0, 0};
    case Kind::Send: return Shape{4, 0b1111, 0b1000};
    case Kind::Read: return Shape{3, 0b111, 0b100};
    case Kind::Command: return Shape{3, 0b111, 0b100};
    case Kind::Status: return Shape{1, 0b1, 0b1};
    case Kind::Version: return Shape{0, 0, 0};
    case Kind::Failure: return Shape{1, 0b1, 0};
    case Kind::Answer: return Shape{2, 0b01, 0};
    }
    return std::nullopt;
}

bool fitsShort(std::int32_t p_value) {
    return p_value >= std::numeric_limits<std::int16_t>::min() && p_value <= std::numeric_limits<std::int16_t>::max();
}

// The data length the values fix (send and command: size bytes when there is data); none when any.
std::optional<std::size_t> fixedDataLength(Kind p_kind, const std::vector<std::int32_t>& p_values) {
    switch (p_kind) {
    case Kind::Send:
        return p_values[3] != 0 && p_values[0] > 0 ? static_cast<std::size_t>(p_values[0]) : 0;
    case Kind::Command:
        return p_values[2] != 0 && p_values[1] > 0 ? static_cast<std::size_t>(p_values[1]) : 0;
    case Kind::Connect:
    case Kind::Answer:
        return std::nullopt;
    default:
        return 0;
    }
}

bool wellFormed(const Message& p_message) {
    const std::optional<Shape> shape = shapeOf(static_cast<std::uint8_t>(p_message.kind));
    if (!shape || p_message.values.size() != shape->values) {
        return false;
    }
    for (std::size_t i = 0; i < shape->values; ++i) {
        const std::int32_t value = p_message.values[i];
        if ((shape->shortValues >> i & 1u) != 0 && !fitsShort(value)) {
            return false;
        }
        if ((shape->flags >> i & 1u) != 0 && value != 0 && value != 1) {
            return false;
        }
    }
    if (p_message.kind == Kind::Connect &&
        (p_message.data.empty() || p_message.data.size() > MAX_PROTOCOL_NAME)) {
        return false;
    }
    if (p_message.data.size() > MAX_DATA) {
        return false;
    }
    const std::optional<std::size_t> fixed = fixedDataLength(p_message.kind, p_message.values);
    return !fixed || *fixed == p_message.data.size();
}

void put32(std::vector<std::uint8_t>& p_out, std::uint32_t p_value) {
    for (int shift = 0; shift < 32; shift += 8) {
        p_out.push_back(static_cast<std::uint8_t>(p_value >> shift));
    }
}

std::uint32_t get32(std::span<const std::uint8_t> p_bytes, std::size_t p_at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(p_bytes[p_at + i]) << (8 * i);
    }
    return value;
}

} // namespace

std::optional<std::size_t> valueCount(std::uint8_t p_kind) {
    const std::optional<Shape> shape = shapeOf(p_kind);
    return shape ? std::optional<std::size_t>(shape->values) : std::nullopt;
}

std::vector<std::uint8_t> encode(const Message& p_message) {
    if (!wellFormed(p_message)) {
        return {};
    }
    const std::size_t body = MIN_BODY_LENGTH + 4 * p_message.values.size() + p_message.data.size();
    std::vector<std::uint8_t> out;
    out.reserve(LENGTH_FIELD + body);
    put32(out, static_cast<std::uint32_t>(body));
    out.push_back(static_cast<std::uint8_t>(p_message.kind));
    put32(out, p_message.call);
    for (const std::int32_t value : p_message.values) {
        put32(out, static_cast<std::uint32_t>(value));
    }
    out.insert(out.end(), p_message.data.begin(), p_message.data.end());
    return out;
}

std::optional<std::size_t> bodyLength(std::span<const std::uint8_t, LENGTH_FIELD> p_field) {
    const std::size_t length = get32(p_field, 0);
    if (length < MIN_BODY_LENGTH || length > MAX_BODY_LENGTH) {
        return std::nullopt;
    }
    return length;
}

std::optional<Message> decodeBody(std::span<const std::uint8_t> p_body) {
    if (p_body.size() < MIN_BODY_LENGTH || p_body.size() > MAX_BODY_LENGTH) {
        return std::nullopt;
    }
    const std::optional<std::size_t> count = valueCount(p_body[0]);
    if (!count || p_body.size() < MIN_BODY_LENGTH + 4 * *count) {
        return std::nullopt;
    }
    Message message;
    message.kind = static_cast<Kind>(p_body[0]);
    message.call = get32(p_body, 1);
    for (std::size_t i = 0; i < *count; ++i) {
        message.values.push_back(static_cast<std::int32_t>(get32(p_body, MIN_BODY_LENGTH + 4 * i)));
    }
    message.data.assign(p_body.begin() + static_cast<std::ptrdiff_t>(MIN_BODY_LENGTH + 4 * *count), p_body.end());
    if (!wellFormed(message)) {
        return std::nullopt;
    }
    return message;
}

bool Reader::feed(std::span<const std::uint8_t> p_bytes) {
    if (m_malformed) {
        return false;
    }
    m_buffer.insert(m_buffer.end(), p_bytes.begin(), p_bytes.end());
    std::size_t at = 0;
    while (m_buffer.size() - at >= LENGTH_FIELD) {
        const std::optional<std::size_t> length =
            bodyLength(std::span<const std::uint8_t, LENGTH_FIELD>(m_buffer.data() + at, LENGTH_FIELD));
        if (!length) {
            m_malformed = true;
            break;
        }
        if (m_buffer.size() - at - LENGTH_FIELD < *length) {
            break;
        }
        std::optional<Message> message =
            decodeBody(std::span<const std::uint8_t>(m_buffer.data() + at + LENGTH_FIELD, *length));
        if (!message) {
            m_malformed = true;
            break;
        }
        m_ready.push_back(std::move(*message));
        at += LENGTH_FIELD + *length;
    }
    if (m_malformed) {
        m_buffer.clear();
        return false;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

std::optional<Message> Reader::next() {
    if (m_taken >= m_ready.size()) {
        m_ready.clear();
        m_taken = 0;
        return std::nullopt;
    }
    return std::move(m_ready[m_taken++]);
}

std::vector<std::uint8_t> encodeStatus(const Status& p_status) {
    std::vector<std::uint8_t> out;
    const auto putBus = [&](bool p_first, bool p_second, std::int16_t p_clients) {
        out.push_back(p_first ? 1 : 0);
        out.push_back(p_second ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(p_clients)));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(p_clients) >> 8));
    };
    putBus(p_status.located, p_status.answering, p_status.clients);
    for (const Status::Bus& bus : p_status.buses) {
        putBus(bus.active, bus.traffic, bus.clients);
    }
    return out;
}

std::optional<Status> decodeStatus(std::span<const std::uint8_t> p_data) {
    if (p_data.size() != STATUS_LENGTH) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < STATUS_LENGTH; at += 4) {
        if (p_data[at] > 1 || p_data[at + 1] > 1) {
            return std::nullopt;
        }
    }
    const auto clientsAt = [&](std::size_t p_at) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p_data[p_at + 2] | p_data[p_at + 3] << 8));
    };
    Status status;
    status.located = p_data[0] != 0;
    status.answering = p_data[1] != 0;
    status.clients = clientsAt(0);
    for (std::size_t i = 0; i < BUS_COUNT; ++i) {
        const std::size_t at = 4 + 4 * i;
        status.buses[i] = {p_data[at] != 0, p_data[at + 1] != 0, clientsAt(at)};
    }
    return status;
}

std::vector<std::uint8_t> encodeReadAhead(std::span<const std::uint8_t> p_first,
                                          const std::vector<std::vector<std::uint8_t>>& p_behind) {
    std::vector<std::uint8_t> data(p_first.begin(), p_first.end());
    for (const std::vector<std::uint8_t>& message : p_behind) {
        data.push_back(static_cast<std::uint8_t>(message.size() & 0xFFU));
        data.push_back(static_cast<std::uint8_t>(message.size() >> 8));
        data.insert(data.end(), message.begin(), message.end());
    }
    return data;
}

std::optional<std::vector<std::vector<std::uint8_t>>> decodeReadAhead(std::span<const std::uint8_t> p_data,
                                                                      std::size_t p_first, std::int32_t p_count) {
    if (p_count < -1 || p_count > MAX_READ_AHEAD || p_first > p_data.size()) {
        return std::nullopt;
    }
    std::vector<std::vector<std::uint8_t>> behind;
    std::span<const std::uint8_t> rest = p_data.subspan(p_first);
    for (std::int32_t i = 0; i < p_count; ++i) {
        if (rest.size() < 2) {
            return std::nullopt;
        }
        const std::size_t length = rest[0] | static_cast<std::size_t>(rest[1]) << 8;
        if (length == 0 || length > MAX_READ_AHEAD_MESSAGE || rest.size() - 2 < length) {
            return std::nullopt;
        }
        behind.emplace_back(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(length));
        rest = rest.subspan(2 + length);
    }
    if (!rest.empty()) {
        return std::nullopt;
    }
    return behind;
}

} // namespace velkorrp::local
