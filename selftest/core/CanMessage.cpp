#include "selftest/core/CanMessage.h"

namespace selftest {

CanMessage::CanMessage(const std::uint8_t* p_data, std::uint32_t p_length) : Message(p_data, p_length, 5) {}

} // namespace selftest
