#pragma once

#include "selftest/core/Message.h"

namespace selftest {

// J1708 message: header is the MID. Sent as priority, MID, data.
class J1708Message : public Message {
public:
    J1708Message(const std::uint8_t* p_data, std::uint32_t p_length);
    J1708Message();

    std::uint32_t length() const override;
    std::unique_ptr<std::uint8_t[]> createBuffer() const override;

    std::uint8_t getMID() const;
    void setMID(std::uint8_t p_mid);
    std::uint8_t priority() const { return m_priority; }

private:
    std::uint8_t m_priority;
};

} // namespace selftest
