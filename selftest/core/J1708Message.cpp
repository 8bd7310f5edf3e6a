#include "selftest/core/J1708Message.h"

#include "errors/CallOrderFailure.h"

#include <algorithm>

namespace selftest {

namespace {
constexpr std::uint32_t HEADER_LENGTH = 1;
constexpr std::uint8_t SEND_PRIORITY = 3;

[[noreturn]] void raiseNotInitialized(std::uint32_t p_line, const char* p_method) {
    CallOrderFailure error(__FILE__, p_line, "The message is not initialized.", NO_ERROR_CODE);
    error.setMethodName(p_method);
    throw error;
}
} // namespace

J1708Message::J1708Message(const std::uint8_t* p_data, std::uint32_t p_length)
    : Message(p_data, p_length, HEADER_LENGTH), m_priority(0) {}

J1708Message::J1708Message() : Message(HEADER_LENGTH), m_priority(SEND_PRIORITY) {}

std::uint32_t J1708Message::length() const {
    return static_cast<std::uint32_t>(m_data.size()) + 1;
}

std::unique_ptr<std::uint8_t[]> J1708Message::createBuffer() const {
    auto buffer = std::make_unique<std::uint8_t[]>(m_data.size() + 1);
    buffer[0] = m_priority;
    std::copy(m_data.begin(), m_data.end(), buffer.get() + 1);
    return buffer;
}

std::uint8_t J1708Message::getMID() const {
    if (m_data.empty()) {
        raiseNotInitialized(__LINE__, "J1708Message::getMID");
    }
    return m_data[0];
}

void J1708Message::setMID(std::uint8_t p_mid) {
    if (m_data.empty()) {
        raiseNotInitialized(__LINE__, "J1708Message::setMID");
    }
    m_data[0] = p_mid;
}

} // namespace selftest
