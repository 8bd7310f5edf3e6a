#pragma once

#include "adapter/J1708Protocol.h"

#include <array>
#include <mutex>

namespace velkorrp {

// J1708 that follows one fixed exchange between the client (MID 182) and the modules 128 and 143,
// and moves the cable's link mode with it:
//   client -> 128 or 143   0, 182, 254, MID, 2, 108, 9   goes out with 125 in place of 9 (and a
//                                                       request to 143 a second time, to 128)
//   128 or 143 -> client   MID, 254, 182, 3, 108, 125, 0  reaches the client with 9 in place of 125;
//                                                       the cable is switched up to link mode 7
//   128 or 143 -> client   MID, 254, 182, 3, 108, 49, x   the cable is switched back to link mode 5,
//                                                       as after three all-zero messages in a row
class HighSpeedJ1708Protocol : public J1708Protocol {
public:
    HighSpeedJ1708Protocol();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    bool decode(std::span<const std::uint8_t> p_in, Message& p_message) override;
    bool followUp(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    // Also lengthens (off) or shortens (on) the received-side patterns by the checksum byte that
    // received messages then keep or lose.
    void setChecksumMode(std::int32_t p_mode) override;

private:
    enum class Switch { None, Up, Down };

    bool matchesUpRequest(const Message& p_message) const;
    // Sends 125 in place of the last data byte of a request and renews the checksum.
    static void rewriteRequest(std::vector<std::uint8_t>& p_out);
    // Replaces the last byte of the message by the checksum of the others.
    static void renewChecksum(Message& p_message);
    bool switchUp();
    bool switchDown();

    using Pattern = std::array<std::uint8_t, 7>;
    // Send side: fixed.
    const Pattern m_upRequest128{0, 182, 254, 128, 2, 108, 9};
    const Pattern m_upRequest143{0, 182, 254, 143, 2, 108, 9};
    const Pattern m_upRequestMask{0, 1, 1, 1, 1, 1, 1};
    // Received side: one byte longer (not compared) while checksum handling is off. Guarded by
    // m_patternMutex, which a decode holds while it reads them (never while it waits for the cable).
    std::vector<std::uint8_t> m_upReply128{128, 254, 182, 3, 108, 125, 0};
    std::vector<std::uint8_t> m_upReply143{143, 254, 182, 3, 108, 125, 0};
    std::vector<std::uint8_t> m_upReplyMask{1, 1, 1, 1, 1, 1, 1};
    std::vector<std::uint8_t> m_downNotice128{128, 254, 182, 3, 108, 49, 0};
    std::vector<std::uint8_t> m_downNotice143{143, 254, 182, 3, 108, 49, 0};
    std::vector<std::uint8_t> m_downNoticeMask{1, 1, 1, 1, 1, 1, 0};
    mutable std::mutex m_patternMutex;
};

} // namespace velkorrp
