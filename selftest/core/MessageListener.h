#pragma once

#include <cstdint>

namespace selftest {

// Receiver of the buffers that the AdapterLibrary's reader thread reads: a 4-byte big-endian timestamp
// followed by the message. The bytes are valid only during the call.
class MessageListener {
public:
    virtual ~MessageListener() = default;
    virtual void receive(const std::uint8_t* p_data, std::int32_t p_length) = 0;
};

} // namespace selftest
