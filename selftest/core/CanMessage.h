#pragma once

#include "selftest/core/Message.h"

namespace selftest {

// CAN message: five header bytes that this program does not interpret. Read, never sent.
class CanMessage : public Message {
public:
    CanMessage(const std::uint8_t* aData, std::uint32_t aLength);
};

} // namespace selftest
