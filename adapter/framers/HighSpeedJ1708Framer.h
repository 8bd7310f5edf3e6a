#pragma once

#include "adapter/framers/J1708Framer.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velkorrp {

// J1708 that follows one fixed exchange between the client (MID 182) and the modules 128 and 143,
// and asks the link to move the cable's link mode with it:
//   client -> 128 or 143   0, 182, 254, MID, 2, 108, 9   goes out with 125 in place of 9 (and a
//                                                       request to 143 a second time, to 128)
//   128 or 143 -> client   MID, 254, 182, 3, 108, 125, 0  reaches the client with 9 in place of 125;
//                                                       SwitchUp (link mode 7); when the cable
//                                                       refuses, the 0 becomes 21
//   128 or 143 -> client   MID, 254, 182, 3, 108, 49, x   SwitchDown (link mode 5), as after three
//                                                       all-zero messages in a row
// The switch is seen only on messages the client's filters pass, by design: the exchange is the
// client's own (it sent the request), and a client that filters out the modules' replies has given up
// the conversation that the switch belongs to; the all-zero count, too, counts passed messages only.
// A switch the client would never see the reason for would only make the cable drop traffic of
// another speed behind the client's back.
// While checksum handling is off the received messages keep their checksum, so the received-side
// patterns are one byte longer (that byte is not compared) and a rewritten message gets a new one.
class HighSpeedJ1708Framer final : public J1708Framer {
public:
    HighSpeedJ1708Framer();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    Decoded decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) override;
    bool followUp(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    void markSwitchRefused(Message& p_message) override;
    void setChecksumHandling(bool p_on) override;

private:
    bool matchesUpRequest(const Message& p_message) const;
    // Sends 125 in place of the last data byte of a request and renews the checksum.
    static void rewriteRequest(std::vector<std::uint8_t>& p_out);
    // Replaces the last byte of the message by the checksum of the others.
    static void renewChecksum(Message& p_message);

    using Pattern = std::array<std::uint8_t, 7>;
    // Send side: fixed.
    static constexpr Pattern UP_REQUEST_128{0, 182, 254, 128, 2, 108, 9};
    static constexpr Pattern UP_REQUEST_143{0, 182, 254, 143, 2, 108, 9};
    static constexpr Pattern UP_REQUEST_MASK{0, 1, 1, 1, 1, 1, 1};
    // Received side: one byte longer while checksum handling is off. Guarded by m_patternMutex, which
    // a decode holds while it reads them, so one decode sees one setting throughout.
    std::vector<std::uint8_t> m_upReply128{128, 254, 182, 3, 108, 125, 0};
    std::vector<std::uint8_t> m_upReply143{143, 254, 182, 3, 108, 125, 0};
    std::vector<std::uint8_t> m_upReplyMask{1, 1, 1, 1, 1, 1, 1};
    std::vector<std::uint8_t> m_downNotice128{128, 254, 182, 3, 108, 49, 0};
    std::vector<std::uint8_t> m_downNotice143{143, 254, 182, 3, 108, 49, 0};
    std::vector<std::uint8_t> m_downNoticeMask{1, 1, 1, 1, 1, 1, 0};
    mutable std::mutex m_patternMutex;
    // All-zero messages received in a row; the reader thread's alone.
    std::uint32_t m_zeroMessages{0};
};

} // namespace velkorrp
