#pragma once

#include "adapter/pipeline/Message.h"
#include "adapter/pipeline/Decoded.h"
#include "adapter/pipeline/FrameType.h"

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace velkorrp {

class FilterSet;

// A client's framer: turns the messages the client sends into cable payloads and the payloads the
// cable sends into the messages the client reads. It only encodes and decodes: it never waits,
// never touches the line and never talks to the cable; an action it asks for is the link's to carry
// out. Which framer a protocol gets is told by the protocol table (ProtocolTable.h).
//
// Threads: decode on the reader thread (and on the writer thread, for what another client of the
// same cable sent), encode/followUp/prepareEcho on the writer thread, settings (checksum mode) from
// client threads; a framer guards whatever state those share.
class Framer {
public:
    Framer(const Framer&) = delete;
    Framer& operator=(const Framer&) = delete;
    virtual ~Framer();

    // The frame type this framer's traffic travels in.
    FrameType frameType() const { return m_frameType; }

    // Appends the payload for p_message to the emptied p_out; false when it cannot be sent.
    virtual bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) = 0;
    // Appends the client bytes for payload p_in to the empty p_message when p_filters passes them.
    virtual Decoded decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters,
                           Message& p_message) = 0;
    // After p_message was sent: the payload of a second frame for it, if there is one.
    virtual bool followUp(const Message& p_message, std::vector<std::uint8_t>& p_out);
    // Turns a sent message into its echo: time, echo byte 1, then the message.
    virtual void prepareEcho(Message& p_message);
    // The transmit confirmation of p_sent, which ended with p_result (0, or the failure's code) and
    // p_reason (the transport protocol's result), in the client's read format without a time stamp,
    // into the emptied p_out; false for a protocol without confirmations.
    virtual bool confirmation(const Message& p_sent, std::int16_t p_result, std::uint8_t p_reason,
                              std::vector<std::uint8_t>& p_out) const;
    // The cable did not take the switch that decoding p_message asked for: marks the message so.
    virtual void markSwitchRefused(Message& p_message);
    // Checksum handling of the J1708 family (command 15; the protocol table says which framers take
    // it): true, the library adds and checks the checksum. Others ignore it.
    virtual void setChecksumHandling(bool p_on);
    // The identifiers whose frames open with an extended address byte, as the client's ISO15765
    // flow-control table names them. Other framers ignore it.
    virtual void setExtendedSources(std::set<std::uint32_t> p_identifiers);

protected:
    explicit Framer(FrameType p_frameType);

private:
    const FrameType m_frameType;
};

// The plain framer: bytes pass through unchanged both ways.
class PlainFramer final : public Framer {
public:
    PlainFramer();

    bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out) override;
    Decoded decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters, Message& p_message) override;
};

} // namespace velkorrp
