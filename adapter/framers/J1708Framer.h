#pragma once

#include "adapter/framers/Framer.h"

#include <atomic>

namespace velkorrp {

// J1708 over type-1 frames. Client send format: priority (not put on the bus), MID, the rest of the
// message (ending in the checksum when checksum handling is off). Client receive format: the message
// as it was on the bus from the MID on, without its checksum when checksum handling is on.
class J1708Framer : public Framer {
public:
    J1708Framer();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    Decoded decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) override;
    void prepareEcho(Message& p_message) override;
    // true: the library adds and checks the checksum; false: the client's bytes pass unchanged.
    void setChecksumHandling(bool p_on) override;

    bool checksumHandling() const { return m_checksumHandling.load(); }

    // The J1708 checksum of p_bytes: the two's complement of their 8-bit sum.
    static std::uint8_t checksum(std::span<const std::uint8_t> p_bytes);

protected:
    // The work of encode and decode for a given checksum handling, so that a subclass can use one
    // setting throughout a call.
    static void encodeWith(const Message& p_message, std::vector<std::uint8_t>& p_out, bool p_checksum);
    static bool decodeWith(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message,
                           bool p_checksum);

private:
    std::atomic<bool> m_checksumHandling{true};
};

} // namespace velkorrp
