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

Message::Message(const std::uint8_t* aData, std::uint32_t aLength, std::uint32_t aHeaderLength)
    : m_headerLength(aHeaderLength) {
    if (aData == nullptr || aLength < aHeaderLength + TIMESTAMP_LENGTH) {
        InvalidParameter error(__FILE__, __LINE__, "The given data is too small.", NO_ERROR_CODE);
        error.setMethodName("Message::Message");
        error.setParameterName("p_data");
        throw error;
    }
    m_timestamp = (static_cast<std::uint32_t>(aData[0]) << 24) |
                  (static_cast<std::uint32_t>(aData[1]) << 16) | (static_cast<std::uint32_t>(aData[2]) << 8) |
                  static_cast<std::uint32_t>(aData[3]);
    m_data.assign(aData + TIMESTAMP_LENGTH, aData + aLength);
}

Message::Message(std::uint32_t aHeaderLength) : m_headerLength(aHeaderLength), m_data(aHeaderLength, 0) {}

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

void Message::getData(std::vector<std::uint8_t>& aData) const {
    aData.clear();
    if (m_data.size() > m_headerLength) {
        aData.insert(aData.end(), m_data.begin() + static_cast<std::ptrdiff_t>(m_headerLength), m_data.end());
    }
}

void Message::setData(const std::vector<std::uint8_t>& aData) {
    if (m_data.size() < m_headerLength) {
        CallOrderFailure error(__FILE__, __LINE__, "The message is not initialized.", NO_ERROR_CODE);
        error.setMethodName("Message::setData");
        throw error;
    }
    m_data.resize(m_headerLength);
    m_data.insert(m_data.end(), aData.begin(), aData.end());
}

void Message::append(const std::uint8_t* aData, std::uint32_t aLength) {
    if (aData != nullptr && aLength > TIMESTAMP_LENGTH) {
        m_data.insert(m_data.end(), aData + TIMESTAMP_LENGTH, aData + aLength);
    }
}

std::unique_ptr<Message> createMessage(const std::string& aProtocol, const std::uint8_t* aData,
                                       std::uint32_t aLength) {
    try {
        if (aProtocol == "J1939") {
            return std::make_unique<J1939Message>(aData, aLength);
        }
        if (aProtocol == "J1708" || aProtocol == "J1708HS") {
            return std::make_unique<J1708Message>(aData, aLength);
        }
        if (aProtocol == "ALDL") {
            return std::make_unique<AldlMessage>(aData, aLength);
        }
        if (aProtocol == "CAN" || aProtocol == "CAN1" || aProtocol == "CAN3") {
            return std::make_unique<CanMessage>(aData, aLength);
        }
    } catch (...) {
    }
    return nullptr;
}

} // namespace selftest
