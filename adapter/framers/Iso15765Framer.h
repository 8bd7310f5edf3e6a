#pragma once

#include "adapter/framers/Framer.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace velkorrp {

// ISO15765 over type-0 frames (formats in Iso15765Format.h). The client's segmented traffic both ways
// is its network's (Iso15765Network): this framer decodes the single frames, which reach the client
// through its filters as any message, encodes nothing (every send goes through the network), and
// builds the client's echoes and transmit confirmations.
//
// A single frame's identifier is read with an extended address when the client's flow-control table
// names it with one (setExtendedSources, from a client thread; decode reads it on the reader thread).
class Iso15765Framer final : public Framer {
public:
    Iso15765Framer();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    Decoded decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) override;
    // Time, echo byte 1, indication 0, then the message as the client sent it.
    void prepareEcho(Message& p_message) override;
    void setExtendedSources(std::set<std::uint32_t> p_identifiers) override;

    // Indication 1, the header of p_sent (in the send format), ISO 15765-2's result: N_OK when sent,
    // else p_reason (N_ERROR when there is none).
    bool confirmation(const Message& p_sent, std::int16_t p_result, std::uint8_t p_reason,
                      std::vector<std::uint8_t>& p_out) const override;

private:
    mutable std::mutex m_mutex;
    std::set<std::uint32_t> m_extendedSources;
};

} // namespace velkorrp
