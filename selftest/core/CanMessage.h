#pragma once

#include "selftest/core/Message.h"

namespace selftest {

// CAN message: five header bytes that this program does not interpret. Read, never sent.
class CanMessage : public Message {
public:
    CanMessage(const std::uint8_t* p_data, std::uint32_t p_length);
};

} // namespace selftest
