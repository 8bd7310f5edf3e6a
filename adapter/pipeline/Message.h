#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velkorrp {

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

    bool hasTimestamp() const { return m_hasTimestamp; }
    bool hasEchoByte() const { return m_hasEchoByte; }

    // Copies all data to p_data, which the caller made sure holds size() bytes, and returns the count.
    std::int32_t copyTo(std::uint8_t* p_data) const;

    // Writes the milliseconds since load (modulo 2^32) into bytes 0 to 3, inserting them the first time.
    void stampTime() { stampTime(millisecondsNow()); }
    // The same with a time taken before (millisecondsNow), so that copies of one arrival agree.
    void stampTime(std::uint32_t p_milliseconds);
    static std::uint32_t millisecondsNow();
    // Stores p_value at index 4 (with a timestamp) or 0 (without), inserting the byte the first time.
    void setEchoByte(std::uint8_t p_value);

    bool isAllZero() const;
    // True when the data have the pattern's length and equal it wherever the mask byte is 1.
    bool matchesMasked(std::span<const std::uint8_t> p_pattern, std::span<const std::uint8_t> p_mask) const;

private:
    std::int32_t m_type;
    std::vector<std::uint8_t> m_data;
    bool m_hasTimestamp{false};
    bool m_hasEchoByte{false};
};

} // namespace velkorrp
