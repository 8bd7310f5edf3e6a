#include "selftest/core/J1939Message.h"

#include "errors/CallOrderFailure.h"
#include "errors/OperationFailure.h"

namespace selftest {

namespace {
constexpr std::uint32_t HEADER_LENGTH = 6;
constexpr std::size_t SOURCE_INDEX = 4;
constexpr std::size_t DESTINATION_INDEX = 5;

[[noreturn]] void raiseNotInitialized(std::uint32_t p_line, const char* p_method) {
    CallOrderFailure error(__FILE__, p_line, "The message is not initialized.", NO_ERROR_CODE);
    error.setMethodName(p_method);
    throw error;
}
} // namespace

J1939Message::J1939Message(const std::uint8_t* p_data, std::uint32_t p_length)
    : Message(p_data, p_length, HEADER_LENGTH) {}

J1939Message::J1939Message() : Message(HEADER_LENGTH) {}

std::uint32_t J1939Message::groupId() const {
    if (m_data.size() <= DP_INDEX) {
        raiseNotInitialized(__LINE__, "J1939Message::groupId");
    }
    if ((m_data[DP_INDEX] & DP_MASK) != 0) {
        OperationFailure error(__FILE__, __LINE__, "The message is invalid.", NO_ERROR_CODE);
        error.setMethodName("J1939Message::groupId");
        error.setOperationName("m_data[DP_INDEX] & DP_MASK");
        throw error;
    }
    return (static_cast<std::uint32_t>(m_data[1]) << 8) + m_data[0];
}

void J1939Message::setGroupId(std::int32_t p_groupId) {
    if (m_data.size() <= DP_INDEX) {
        raiseNotInitialized(__LINE__, "J1939Message::setGroupId");
    }
    const auto value = static_cast<std::uint32_t>(p_groupId);
    m_data[0] = static_cast<std::uint8_t>(value & 0xFFU);
    m_data[1] = static_cast<std::uint8_t>((value >> 8) & 0xFFU);
    m_data[DP_INDEX] = 0;
}

std::uint8_t J1939Message::sourceAddress() const {
    if (m_data.size() <= SOURCE_INDEX) {
        raiseNotInitialized(__LINE__, "J1939Message::sourceAddress");
    }
    return m_data[SOURCE_INDEX];
}

std::uint8_t J1939Message::destinationAddress() const {
    if (m_data.size() <= DESTINATION_INDEX) {
        raiseNotInitialized(__LINE__, "J1939Message::destinationAddress");
    }
    return m_data[DESTINATION_INDEX];
}

void J1939Message::setSourceAddress(std::uint8_t p_address) {
    if (m_data.size() <= SOURCE_INDEX) {
        raiseNotInitialized(__LINE__, "J1939Message::setSourceAddress");
    }
    m_data[SOURCE_INDEX] = p_address;
}

void J1939Message::setDestinationAddress(std::uint8_t p_address) {
    if (m_data.size() <= DESTINATION_INDEX) {
        raiseNotInitialized(__LINE__, "J1939Message::setDestinationAddress");
    }
    m_data[DESTINATION_INDEX] = p_address;
}

} // namespace selftest
