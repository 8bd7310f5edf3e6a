#pragma once

#include "adapter/Protocol.h"

namespace velkorrp {

// J1708 over type-1 frames. Client send format: priority (not put on the bus), MID, the rest of the
// message (ending in the checksum when checksum handling is off). Client receive format: the message
// as it was on the bus from the MID on, without its checksum when checksum handling is on.
class J1708Protocol : public Protocol {
public:
    static constexpr std::int32_t CHECKSUM_ON = 1;
    static constexpr std::int32_t CHECKSUM_OFF = 0;

    J1708Protocol();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    bool decode(std::span<const std::uint8_t> p_in, Message& p_message) override;
    void prepareEcho(Message& p_message) override;
    // 1: the library adds and checks the checksum; 0: the client's bytes pass unchanged.
    virtual void setChecksumMode(std::int32_t p_mode);

    std::int32_t checksumMode() const { return m_checksumMode.load(); }

    // The J1708 checksum of p_bytes: the two's complement of their 8-bit sum.
    static std::uint8_t checksum(std::span<const std::uint8_t> p_bytes);

protected:
    // The work of encode and decode for a given checksum mode, so that a subclass can use one mode
    // throughout a call.
    static void encodeWithMode(const Message& p_message, std::vector<std::uint8_t>& p_out,
                               std::int32_t p_mode);
    bool decodeWithMode(std::span<const std::uint8_t> p_in, Message& p_message, std::int32_t p_mode) const;

private:
    std::atomic<std::int32_t> m_checksumMode{CHECKSUM_ON};
};

} // namespace velkorrp
