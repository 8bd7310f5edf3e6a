#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace selftest {

class AdapterLibrary;

// One RP1210 message as the adapter library takes and gives it: a protocol header of a length fixed
// by the class, then the data. A buffer read from the bus is laid out as
//   bytes 0..3  timestamp, most significant byte first
//   bytes 4..   header, then data
class Message {
public:
    // From a received buffer; raises InvalidParameter when it is shorter than timestamp plus header.
    Message(const std::uint8_t* p_data, std::uint32_t p_length, std::uint32_t p_headerLength);
    // For sending: a header of zeros and no data.
    explicit Message(std::uint32_t p_headerLength);
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    virtual ~Message();

    // Size of the buffer that createBuffer() makes.
    virtual std::uint32_t length() const;
    // The bytes to hand to RP1210_SendMessage.
    virtual std::unique_ptr<std::uint8_t[]> createBuffer() const;
    // Whether the bytes gathered so far form a complete message.
    virtual bool isValid() const;
    // Runs just before the message's buffer is sent on p_adapter.
    virtual void prepareToSend(AdapterLibrary& p_adapter);

    void getData(std::vector<std::uint8_t>& p_data) const;
    void setData(const std::vector<std::uint8_t>& p_data);
    // Adds the message bytes of a further received buffer (everything after its timestamp).
    void append(const std::uint8_t* p_data, std::uint32_t p_length);

    std::uint32_t timestamp() const { return m_timestamp; }
    std::uint32_t headerLength() const { return m_headerLength; }

protected:
    std::uint32_t m_headerLength;
    std::uint32_t m_timestamp = 0;
    std::vector<std::uint8_t> m_data;
};

// A new message of the class that fits p_protocol, the protocol of the AdapterLibrary connection that read
// the buffer (compared exactly), built from a received buffer; null for a protocol without a message class, a
// buffer too short, or any error on the way.
std::unique_ptr<Message> createMessage(const std::string& p_protocol, const std::uint8_t* p_data,
                                       std::uint32_t p_length);

} // namespace selftest
