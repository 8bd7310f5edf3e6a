#include "selftest/core/CanMessage.h"

namespace selftest {

CanMessage::CanMessage(const std::uint8_t* aData, std::uint32_t aLength) : Message(aData, aLength, 5) {}

} // namespace selftest
