#include "selftest/core/Message.h"

#include "errors/CallOrderFailure.h"
#include "errors/InvalidParameter.h"
#include "selftest/core/AldlMessage.h"
#include "selftest/core/CanMessage.h"
#include "selftest/core/J1708Message.h"
#include "selftest/core/J1939Message.h"

#include <algorithm>
#include <string>

namespace selftest {

namespace {
constexpr std::uint32_t TIMESTAMP_LENGTH = 4;
}

Message::Message(const std::uint8_t* p_data, std::uint32_t p_length, std::uint32_t p_headerLength)
    : m_headerLength(p_headerLength) {
    if (p_data == nullptr || p_length < p_headerLength + TIMESTAMP_LENGTH) {
        InvalidParameter error(__FILE__, __LINE__, "The given data is too small.", NO_ERROR_CODE);
        error.setMethodName("Message::Message");
        error.setParameterName("p_data");
        throw error;
    }
    m_timestamp = (static_cast<std::uint32_t>(p_data[0]) << 24) |
                  (static_cast<std::uint32_t>(p_data[1]) << 16) |
                  (static_cast<std::uint32_t>(p_data[2]) << 8) | static_cast<std::uint32_t>(p_data[3]);
    m_data.assign(p_data + TIMESTAMP_LENGTH, p_data + p_length);
}

Message::Message(std::uint32_t p_headerLength) : m_headerLength(p_headerLength), m_data(p_headerLength, 0) {}

Message::~Message() = default;

std::uint32_t Message::length() const {
    return static_cast<std::uint32_t>(m_data.size());
}

std::unique_ptr<std::uint8_t[]> Message::createBuffer() const {
    auto buffer = std::make_unique<std::uint8_t[]>(m_data.size());
    std::copy(m_data.begin(), m_data.end(), buffer.get());
    return buffer;
}

bool Message::isValid() const {
    return true;
}

void Message::prepareToSend(AdapterLibrary&) {}

void Message::getData(std::vector<std::uint8_t>& p_data) const {
    p_data.clear();
    if (m_data.size() > m_headerLength) {
        p_data.insert(p_data.end(), m_data.begin() + static_cast<std::ptrdiff_t>(m_headerLength),
                      m_data.end());
    }
}

void Message::setData(const std::vector<std::uint8_t>& p_data) {
    if (m_data.size() < m_headerLength) {
        CallOrderFailure error(__FILE__, __LINE__, "The message is not initialized.", NO_ERROR_CODE);
        error.setMethodName("Message::setData");
        throw error;
    }
    m_data.resize(m_headerLength);
    m_data.insert(m_data.end(), p_data.begin(), p_data.end());
}

void Message::append(const std::uint8_t* p_data, std::uint32_t p_length) {
    if (p_data != nullptr && p_length > TIMESTAMP_LENGTH) {
        m_data.insert(m_data.end(), p_data + TIMESTAMP_LENGTH, p_data + p_length);
    }
}

std::unique_ptr<Message> createMessage(const std::string& p_protocol, const std::uint8_t* p_data,
                                       std::uint32_t p_length) {
    try {
        if (p_protocol == "J1939") {
            return std::make_unique<J1939Message>(p_data, p_length);
        }
        if (p_protocol == "J1708" || p_protocol == "J1708HS") {
            return std::make_unique<J1708Message>(p_data, p_length);
        }
        if (p_protocol == "ALDL") {
            return std::make_unique<AldlMessage>(p_data, p_length);
        }
        if (p_protocol == "CAN" || p_protocol == "CAN1" || p_protocol == "CAN3") {
            return std::make_unique<CanMessage>(p_data, p_length);
        }
    } catch (...) {
    }
    return nullptr;
}

} // namespace selftest
