#pragma once

#include "adapter/client/SendTicket.h"
#include "adapter/config/DeviceInformation.h"
#include "adapter/config/ProtocolInformation.h"
#include "adapter/framers/Framer.h"
#include "adapter/framers/ProtocolTable.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/link/Link.h"
#include "adapter/pipeline/Message.h"
#include "adapter/pipeline/MessageQueue.h"
#include "adapter/pipeline/QueueSignal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velkorrp {

// One connected RP1210 client: a configured device and a protocol, bound to the link to the cable.
// The client owns what is its alone: its queues, its framer and filters, its echo setting, its
// commands and its blocking sends, each with its own result. Nothing here is shared with another
// client, so no call of one client waits for another.
//
// Waiting. Nothing here polls. Each wait blocks on an event that the change raises:
//   m_receiveSignal  receive queue changed       -> blocking read
//   m_writerSignal   transmit queue changed      -> the link's writer, a blocking send waiting for room
//   m_resultChanged  a blocking send's result    -> that blocking send
//   m_callsChanged   a client call left          -> close
// and the link's control channel for the mode handshake and the version query. close sets
// m_closing and raises every one of them, so every wait ends at once with 148.
//
// Results follow the adapter's rule (adapter/codes/AdapterError.h): create throws an AdapterError;
// every other call returns its code.
class Client : private LinkListener {
public:
    static constexpr std::int32_t DEFAULT_QUEUE_SIZE = 8192;
    static constexpr std::size_t VERSION_LENGTH = std::tuple_size_v<Link::Version>;

    // Connects: the framer of the protocol section, the port named by the device's DeviceParams
    // (opened by p_opener, again after a hang-up), the link and its threads, and the mode handshake
    // with the cable. Throws AdapterError with 134 (device), 136 (protocol), 194 (port), 195
    // (threads), 142 (no answer); nothing is left behind on failure.
    static std::unique_ptr<Client> create(const DeviceInformation& p_deviceInfo,
                                          const ProtocolInformation& p_protocolInfo, void* p_windowHandle,
                                          std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing,
                                          const LineOpener& p_opener = openSystemLine);

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() override;

    // Tells the cable to go idle (mode 0), waits until that went out (at most 100 ms), ends every
    // wait of a client call with 148, stops the link (its threads end and the port is closed) and
    // waits for the client calls still inside to leave. 0, or 148 when the client was already closed.
    virtual std::int16_t close();
    virtual std::int16_t send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t p_notify,
                              std::int16_t p_block);
    // Copies the oldest message into p_buffer and returns its size (0: none). A message that does
    // not fit (a null buffer, a negative or short size) stays queued. Errors come negated, as
    // RP1210_ReadMessage gives them: -141 for a message that does not fit, -148 once closed.
    virtual std::int16_t read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block);
    virtual std::int16_t command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size);

    // True when this client was built on that very configuration entry.
    bool isDevice(const DeviceInformation& p_deviceInfo) const { return &m_deviceInformation == &p_deviceInfo; }

    const DeviceInformation& deviceInformation() const { return m_deviceInformation; }
    const ProtocolInformation& protocolInformation() const { return m_protocolInformation; }
    // Stored as given at connect; nothing in the library uses them.
    void* windowHandle() const { return m_windowHandle; }
    bool isAppPacketizing() const { return m_appPacketizing; }

protected:
    // The client without a link: what create builds before it opens the port (tests build fakes on
    // it). Throws AdapterError (136) for a protocol section without a framer.
    Client(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo, void* p_windowHandle,
           std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing);

private:
    // Counts a client call inside the client; wakes close when the last one leaves while it waits.
    class CallScope {
    public:
        explicit CallScope(Client& p_client);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        Client& m_client;
    };

    // LinkListener
    void received(std::vector<std::unique_ptr<Message>>& p_messages) override;
    void sent(std::unique_ptr<Message> p_message, SendResult p_result) override;

    void connectLink(std::unique_ptr<platform::SerialLine> p_line, const LineOpener& p_opener, bool p_packetizing);
    bool handshake();
    bool closing() const { return m_closing.load(); }
    std::int16_t sendBlocking(std::unique_ptr<OutgoingMessage> p_message);
    // Hands p_result to the blocking sender of p_message, if one waits for it.
    void settle(const Message& p_message, std::int16_t p_result);
    // Empties the transmit queue; a blocking send whose message was in it ends with 159.
    void clearTransmitQueue();
    void clearClientQueues();
    void wakeAll();

    std::int16_t versionCommand(std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t protectAddress(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t checksumCommand(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t echoCommand(const std::uint8_t* p_data, std::int16_t p_size);

    const bool m_appPacketizing;
    void* const m_windowHandle;
    const ProtocolInformation& m_protocolInformation;
    const DeviceInformation& m_deviceInformation;
    const ProtocolProfile m_profile;
    const std::unique_ptr<Framer> m_framer;
    FilterSet m_filters;
    std::atomic<bool> m_echo{false};

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_closeBegun{false};
    std::atomic<std::uint32_t> m_callsInside{0};
    // Events; declared before the queues that raise them.
    QueueSignal m_receiveSignal;
    QueueSignal m_writerSignal;
    QueueSignal m_callsChanged;
    MessageQueue m_receiveQueue;
    MessageQueue m_transmitQueue;
    // The results of this client's blocking sends are handed over under this lock.
    std::mutex m_resultMutex;
    std::condition_variable m_resultChanged;

    std::unique_ptr<Link> m_link;
};

} // namespace velkorrp
