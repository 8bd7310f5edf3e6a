#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velkorrp::local {

// The messages between the library in a host process and the cable server that owns a device's
// cable (tools/cable-server). Every field has a fixed width and is little-endian, so a 32-bit host
// and a 64-bit server (or the reverse) read each other alike.
//
//   +------------------+-----------+------------------+--------------------+------------------+
//   | body length (u32)| kind (u8) | call (u32)       | values (i32 each,  | data (the rest   |
//   | 5 to 40000       |           | the caller's tag | a count per kind)  | of the body)     |
//   +------------------+-----------+------------------+--------------------+------------------+
//
// A request carries a call number of the host's choosing; the answer (kind 0x80) carries the same
// number, so one connection carries the calls of several host threads at once. The values of each
// kind, in order:
//
//   kind  name        values                                data
//   0x01  hello       magic "VLKS" (0x534B4C56), version     none
//   0x02  connect     device, tx size, rx size, packetizing  the protocol name (1 to 256 bytes)
//   0x03  disconnect  -                                      none
//   0x04  send        size, notify, block, has data         the message (size bytes, or none)
//   0x05  read        buffer size, block, has buffer        none
//   0x06  command     number, size, has data                the data (size bytes, or none)
//   0x07  status      block                                 none
//   0x08  version     -                                      none
//   0x09  failure     code                                  none
//   0x80  answer      result, detail                        what the call gives back (0 to 32767)
//
// Sizes, numbers, flags and results are 16-bit quantities sent in 32-bit fields: a value outside
// -32768 to 32767 is malformed (the queue sizes of connect are full 32-bit values; the hello's magic
// and an answer's detail are any 32 bits). Flags are 0 or 1. Data whose length the values fix must
// have exactly that length; a message longer or shorter than its kind's values, or with an unknown
// kind, is malformed, and a malformed message ends the connection.
//
// The answer to a read that returned a message (result > 0) may carry the messages queued behind it,
// so that a reader of a busy bus is not held to one message a round trip: detail is their count (0 to
// MAX_READ_AHEAD; -1 or 0 for none), and each follows the first message in data as its length (u16,
// 1 to MAX_READ_AHEAD_MESSAGE) and its bytes. The library hands them out as later reads of the same
// client, each as the server would have (a buffer too small for one keeps it for the next read).
//
// Worked examples (hexadecimal):
//   hello, call 1, version 1
//     0D 00 00 00 | 01 | 01 00 00 00 | 56 4C 4B 53 | 01 00 00 00
//   connect, call 2, device 1, tx -1, rx 8192, packetizing 0, "J1939"
//     1A 00 00 00 | 02 | 02 00 00 00 | 01 00 00 00 FF FF FF FF 00 20 00 00 00 00 00 00 | 4A 31 39 33 39
//   read, call 7, buffer 256, block 1, has buffer 1
//     11 00 00 00 | 05 | 07 00 00 00 | 00 01 00 00 01 00 00 00 01 00 00 00
//   answer, call 7, result 6, detail -1, data 00 00 01 F4 AA BB
//     13 00 00 00 | 80 | 07 00 00 00 | 06 00 00 00 FF FF FF FF | 00 00 01 F4 AA BB
//   the same with one message queued behind it, 00 00 01 F5 CC
//     1A 00 00 00 | 80 | 07 00 00 00 | 06 00 00 00 01 00 00 00 | 00 00 01 F4 AA BB | 05 00 | 00 00 01 F5 CC
enum class Kind : std::uint8_t {
    Hello = 0x01,
    Connect = 0x02,
    Disconnect = 0x03,
    Send = 0x04,
    Read = 0x05,
    Command = 0x06,
    Status = 0x07,
    Version = 0x08,
    Failure = 0x09,
    Answer = 0x80,
};

inline constexpr std::uint32_t MAGIC = 0x534B4C56;
// Raised whenever a message's layout or meaning changes: a library and a server of different
// versions refuse each other at the hello.
inline constexpr std::int32_t PROTOCOL_VERSION = 2;
inline constexpr std::size_t LENGTH_FIELD = 4;
inline constexpr std::size_t MIN_BODY_LENGTH = 5;
inline constexpr std::size_t MAX_BODY_LENGTH = 40000;
inline constexpr std::size_t MAX_PROTOCOL_NAME = 256;
inline constexpr std::size_t MAX_DATA = 32767;
inline constexpr std::int32_t MAX_READ_AHEAD = 64;
inline constexpr std::size_t MAX_READ_AHEAD_MESSAGE = 4200;

struct Message {
    Kind kind{Kind::Answer};
    std::uint32_t call{0};
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> data;
    bool operator==(const Message&) const = default;
};

// The number of values a message of p_kind carries; none for a kind that does not exist.
std::optional<std::size_t> valueCount(std::uint8_t p_kind);

// The bytes of p_message, its length field first. Empty when the message is not one a reader
// accepts (decode would refuse it), so nothing malformed is ever written.
std::vector<std::uint8_t> encode(const Message& p_message);

// The body length that a message's first four bytes announce; none when it is out of bounds (the
// connection then ends: nothing is allocated for it).
std::optional<std::size_t> bodyLength(std::span<const std::uint8_t, LENGTH_FIELD> p_field);

// The message of p_body (the bytes after the length field); none when it is malformed.
std::optional<Message> decodeBody(std::span<const std::uint8_t> p_body);

// Collects a stream's bytes into messages: feed what arrived, take the messages it completed.
class Reader {
public:
    // Appends p_bytes; false once the stream is malformed (it stays so, and takes nothing more).
    bool feed(std::span<const std::uint8_t> p_bytes);
    // The next complete message, if one is there.
    std::optional<Message> next();
    bool malformed() const { return m_malformed; }

private:
    std::vector<std::uint8_t> m_buffer;
    std::vector<Message> m_ready;
    std::size_t m_taken = 0;
    bool m_malformed = false;
};

// A read's answer data: p_first, then each of p_behind (at most MAX_READ_AHEAD, each 1 to
// MAX_READ_AHEAD_MESSAGE bytes, the whole at most MAX_DATA; the caller keeps to these).
std::vector<std::uint8_t> encodeReadAhead(std::span<const std::uint8_t> p_first,
                                          const std::vector<std::vector<std::uint8_t>>& p_behind);
// The messages behind the first p_first bytes of p_data, p_count of them; none unless p_data holds
// exactly that (counts and lengths in their bounds).
std::optional<std::vector<std::vector<std::uint8_t>>> decodeReadAhead(std::span<const std::uint8_t> p_data,
                                                                      std::size_t p_first, std::int32_t p_count);

// The hardware status in an answer's data: located, answering (one byte each), the cable's clients
// (i16), then per bus family (J1939, J1708, CAN, ALDL, ISO15765) active, traffic (one byte each) and
// clients (i16): 4 + 5 x 4 bytes.
inline constexpr std::size_t BUS_COUNT = 5;
struct Status {
    struct Bus {
        bool active{false};
        bool traffic{false};
        std::int16_t clients{0};
        bool operator==(const Bus&) const = default;
    };
    bool located{false};
    bool answering{false};
    std::int16_t clients{0};
    Bus buses[BUS_COUNT]{};
    bool operator==(const Status&) const = default;
};
inline constexpr std::size_t STATUS_LENGTH = 4 + 4 * BUS_COUNT;
std::vector<std::uint8_t> encodeStatus(const Status& p_status);
// None unless p_data is exactly STATUS_LENGTH bytes with flags of 0 or 1.
std::optional<Status> decodeStatus(std::span<const std::uint8_t> p_data);

} // namespace velkorrp::local
