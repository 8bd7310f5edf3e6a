#pragma once

#include <cstdint>

namespace selftest {

// Receiver of the buffers that the Bus reader thread reads: a 4-byte big-endian timestamp followed
// by the message. The bytes are valid only during the call.
class BusClient {
public:
    virtual ~BusClient() = default;
    virtual void receive(const std::uint8_t* aData, std::int32_t aLength) = 0;
};

} // namespace selftest
