#pragma once

#include "adapter/FilterSet.h"
#include "adapter/Message.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace velkorrp {

class LinkModeControl;
class ProtocolInformation;

// A client's protocol framer: turns the messages a client sends into cable payloads and received
// payloads into the messages the client reads, asking the client's filter set on the way in.
// Used directly it is the plain framer (frame type 2), which passes bytes through unchanged.
//
// Threads: decode on the reader thread, encode/followUp/prepareEcho on the writer thread, the filter
// operations on client threads. The filter set guards itself.
class Protocol {
public:
    static constexpr std::int32_t CABLE_FRAME_TYPE = 0;
    static constexpr std::int32_t J1708_FRAME_TYPE = 1;
    static constexpr std::int32_t PLAIN_FRAME_TYPE = 2;

    // The framer for a configured protocol section; raises InvalidParameter (136) for a section
    // without one.
    static std::unique_ptr<Protocol> create(const ProtocolInformation& p_protocolInfo);
    static std::unique_ptr<Protocol> create(std::int16_t p_protocolId);

    Protocol();
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;
    virtual ~Protocol();

    virtual bool isType(std::int32_t p_frameType) const;
    virtual std::int32_t type() const;
    // Appends the payload for p_message to the emptied p_out; false when it cannot be sent.
    virtual bool encode(const Message& p_message, std::vector<std::uint8_t>& p_out);
    // Appends the client bytes for payload p_in to the empty p_message; false drops the frame.
    virtual bool decode(std::span<const std::uint8_t> p_in, Message& p_message);
    // After p_message was sent: the payload of a second frame for it, if there is one.
    virtual bool followUp(const Message& p_message, std::vector<std::uint8_t>& p_out);
    // Turns a sent message into its echo: time, echo byte 1, then the message.
    virtual void prepareEcho(Message& p_message);

    // The device that owns this framer; not owned, set once right after construction.
    void setDevice(LinkModeControl* p_device);

    void addFilter(std::unique_ptr<MessageFilter> p_filter);
    void setAllFiltersToPass();
    void setAllFiltersToDiscard();
    bool passesFilters(std::span<const std::uint8_t> p_key) const;

protected:
    explicit Protocol(std::int32_t p_type);

    LinkModeControl* device() const { return m_device.load(); }

private:
    std::atomic<LinkModeControl*> m_device{nullptr};
    const std::int32_t m_type;
    FilterSet m_filterSet;
};

} // namespace velkorrp
