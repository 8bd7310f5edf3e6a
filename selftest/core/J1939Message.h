#pragma once

#include "selftest/core/Message.h"

namespace selftest {

// J1939 message. Header:
//   byte 0..2  parameter group number, least significant byte first (byte 2 holds the data page bits)
//   byte 3     priority
//   byte 4     source address
//   byte 5     destination address
class J1939Message : public Message {
public:
    static constexpr std::size_t DP_INDEX = 2;
    static constexpr std::uint8_t DP_MASK = 3;

    J1939Message(const std::uint8_t* p_data, std::uint32_t p_length);
    J1939Message();

    // Raises OperationFailure for a group number with a data page bit set.
    std::uint32_t groupId() const;
    // Keeps the low 16 bits; the data page byte becomes 0.
    void setGroupId(std::int32_t p_groupId);
    std::uint8_t sourceAddress() const;
    std::uint8_t destinationAddress() const;
    void setSourceAddress(std::uint8_t p_address);
    void setDestinationAddress(std::uint8_t p_address);
};

} // namespace selftest
