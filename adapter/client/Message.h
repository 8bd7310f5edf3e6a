#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velkorrp {

// The result of one blocking send: filled in by whoever takes the message out of the transmit queue
// (the writer with 0, 141 or 142; a clear with 159), read by the sender under its client's lock.
struct SendTicket {
    bool done{false};
    std::int16_t result{0};
};

// One unit of traffic inside the library: a typed string of bytes. On the way to a client the data
// start with a 4-byte timestamp (most significant byte first) and, in echo mode, an echo byte:
//
//   [ t3 t2 t1 t0 ] [ echo ] protocol bytes ...
//
// A message belongs to one thread at a time; queues hand it over.
class Message {
public:
    explicit Message(std::int32_t p_type);
    Message(std::int32_t p_type, const std::vector<std::uint8_t>& p_bytes);
    // Copies p_length bytes; a length of 0 or less, or a null buffer, gives empty data.
    Message(std::int32_t p_type, const std::uint8_t* p_data, std::int32_t p_length);
    virtual ~Message();

    std::int32_t type() const { return m_type; }
    std::int32_t size() const { return static_cast<std::int32_t>(m_data.size()); }

    std::vector<std::uint8_t>& data() { return m_data; }
    const std::vector<std::uint8_t>& data() const { return m_data; }

    // The blocking sender waiting for this message's result; null for a message nobody waits for.
    const std::shared_ptr<SendTicket>& ticket() const { return m_ticket; }
    void setTicket(std::shared_ptr<SendTicket> p_ticket) { m_ticket = std::move(p_ticket); }
    bool hasTimestamp() const { return m_hasTimestamp; }
    bool hasEchoByte() const { return m_hasEchoByte; }

    // Copies all data to p_data and returns the count; raises InvalidParameter for a null buffer or
    // one smaller than size(), copying nothing.
    std::int32_t getData(std::uint8_t* p_data, std::int32_t p_dataSize) const;

    // Writes the milliseconds since load (modulo 2^32) into bytes 0 to 3, inserting them the first time.
    void stampTime();
    // Stores p_value at index 4 (with a timestamp) or 0 (without), inserting the byte the first time.
    void setEchoByte(std::uint8_t p_value);

    bool isAllZero() const;
    // True when the data have the pattern's length and equal it wherever the mask byte is 1.
    bool matchesMasked(std::span<const std::uint8_t> p_pattern, std::span<const std::uint8_t> p_mask) const;

private:
    std::shared_ptr<SendTicket> m_ticket;
    std::int32_t m_type;
    std::vector<std::uint8_t> m_data;
    bool m_hasTimestamp{false};
    bool m_hasEchoByte{false};
};

} // namespace velkorrp
