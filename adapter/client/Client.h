#pragma once

#include "adapter/client/SendTicket.h"
#include "adapter/config/DeviceInformation.h"
#include "adapter/config/ProtocolInformation.h"
#include "adapter/framers/Framer.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/link/Cable.h"
#include "adapter/link/Link.h"
#include "adapter/pipeline/BroadcastList.h"
#include "adapter/pipeline/Message.h"
#include "adapter/pipeline/MessageQueue.h"
#include "adapter/pipeline/QueueSignal.h"
#include "adapter/protocols/ProtocolTable.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace velkorrp {

// One connected RP1210 client: an endpoint on the cable of a configured device, with a protocol.
// The client owns what is its alone: its queues and their sizes, its framer and filters, its echo
// and J1708 checksum settings, its packetizing flag, its blocking sends, each with its own result,
// its broadcast list (commands 20 to 22 and 33) and (through its network) its J1939 addresses. The cable,
// shared with the device's other clients, is the Cable's; no call of one client waits for another's,
// but for the cable's own answers.
//
// Waiting. Nothing here polls. Each wait blocks on an event that the change raises:
//   m_receiveSignal  receive queue changed       -> blocking read
//   m_writerSignal   transmit queue or broadcast -> a blocking send waiting for room; forwarded to
//                    list changed                   the cable's writer
//   m_resultChanged  a blocking send's result    -> that blocking send
//   m_callsChanged   a client call left          -> close
// and the cable's control channel for the version query. close sets m_closing and raises every one
// of them, so every wait ends at once with 148.
//
// Threads: the client calls come from the host's threads; received() and sent() from the cable's
// reader and writer (see Endpoint).
//
// Results follow the adapter's rule (adapter/codes/AdapterError.h): create throws an AdapterError;
// every other call returns its code.
class Client : public Endpoint, public std::enable_shared_from_this<Client> {
public:
    static constexpr std::int32_t DEFAULT_QUEUE_SIZE = 8192;
    static constexpr std::size_t VERSION_LENGTH = std::tuple_size_v<Link::Version>;

    // Connects to p_cable (opening it when this is its first client: the port, the link and its
    // threads, the mode handshake). Throws AdapterError with 134 (device), 136 (protocol), 194 (port),
    // 195 (threads), 142 (no answer); nothing is left behind on failure.
    static std::shared_ptr<Client> create(const std::shared_ptr<Cable>& p_cable, const ProtocolInformation& p_protocolInfo,
                                          void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize,
                                          bool p_packetizing);

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() override;

    // Leaves the cable (the last client's leaving tells it to go idle and closes the port), ends every
    // wait of a client call with 148 and waits for the client calls still inside to leave. 0, or 148
    // when the client was already closed.
    virtual std::int16_t close();
    virtual std::int16_t send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t p_notify,
                              std::int16_t p_block);
    // Copies the oldest message into p_buffer and returns its size (0: none). A message that does
    // not fit (a null buffer, a negative or short size) stays queued. Errors come negated, as
    // RP1210_ReadMessage gives them: -141 for a message that does not fit, -148 once closed.
    virtual std::int16_t read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block);
    // The commands of one client (VelkorRP.h lists them with their data). 0 and 29 concern every client
    // of a device and are the client table's; here they answer 143 like every number not handled.
    virtual std::int16_t command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size);

    const DeviceInformation& deviceInformation() const { return m_deviceInformation; }
    const ProtocolInformation& protocolInformation() const { return m_protocolInformation; }
    // Stored as given at connect; nothing in the library uses them.
    void* windowHandle() const { return m_windowHandle; }
    bool isAppPacketizing() const { return m_appPacketizing; }
    // The transport protocol's abort reason of this client's last transport that failed; 0 for none.
    std::uint8_t lastAbortReason() const { return m_lastAbortReason.load(); }
    // The size of the host's buffer for error texts, as command 28 gave it; RP1210's 80 until then.
    std::uint16_t maxErrorMessageSize() const { return m_maxErrorMessageSize.load(); }
    // The cable the client is attached to; null for a client built without one.
    const std::shared_ptr<Cable>& cable() const { return m_cable; }
    // True from the start of close on: the client's calls end with 148.
    bool closed() const { return m_closing.load(); }

protected:
    // The client without a cable: what create builds before it attaches (tests build fakes on it).
    // Throws AdapterError (136) for a protocol section without a framer.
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

    // Endpoint
    Framer& framer() override { return *m_framer; }
    const FilterSet& filters() const override { return m_filters; }
    MessageQueue& transmitQueue() override { return m_transmitQueue; }
    void received(std::vector<std::unique_ptr<Message>>& p_messages) override;
    void sent(std::unique_ptr<Message> p_message, std::int16_t p_result, std::uint8_t p_reason) override;
    std::optional<std::chrono::steady_clock::time_point> broadcastDue() const override;
    std::unique_ptr<Message> takeBroadcast(std::chrono::steady_clock::time_point p_now) override;

    bool closing() const { return m_closing.load(); }
    // 0 when p_message may go out as this client's (in its send format), else the result code: the
    // checks of a send and of a broadcast entry.
    std::int16_t admitted(std::span<const std::uint8_t> p_message) const;
    std::int16_t sendBlocking(std::unique_ptr<OutgoingMessage> p_message);
    // Queues the transmit confirmation of p_sent, which ended with p_result (and the transport
    // protocol's p_reason), for a protocol that has them.
    void confirm(const Message& p_sent, std::int16_t p_result, std::uint8_t p_reason);
    // Hands p_result to the blocking sender of p_message, if one waits for it.
    void settle(const Message& p_message, std::int16_t p_result);
    // Empties the transmit queue; a blocking send whose message was in it ends with 159.
    void clearTransmitQueue();
    void clearClientQueues();
    void wakeAll();

    std::int16_t versionCommand(std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t checksumCommand(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t echoCommand(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t receiveCommand(const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t filterTypeCommand(FilterKind p_kind, const std::uint8_t* p_data, std::int16_t p_size);
    std::int16_t baudCommand(bool p_forThisClient, const std::uint8_t* p_data, std::int16_t p_size) const;
    std::int16_t speedCommand(std::uint8_t* p_data, std::int16_t p_size) const;
    std::int16_t broadcastCommand(std::uint8_t* p_data, std::int16_t p_size);
    // The rate of the client's bus in bit/s: the cable runs each bus at one fixed rate.
    std::int32_t busRate() const;

    const bool m_appPacketizing;
    void* const m_windowHandle;
    const ProtocolInformation& m_protocolInformation;
    const DeviceInformation& m_deviceInformation;
    const ProtocolProfile m_profile;
    const std::unique_ptr<Framer> m_framer;
    FilterSet m_filters;
    std::atomic<bool> m_echo{false};
    std::atomic<std::uint8_t> m_lastAbortReason{0};
    std::atomic<bool> m_receiving{true};               // command 18
    std::atomic<std::uint32_t> m_blockTimeoutMs{0};     // command 215; 0: a blocking read waits on
    std::atomic<std::uint16_t> m_maxErrorMessageSize{80}; // command 28

    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_closeBegun{false};
    std::atomic<std::uint32_t> m_callsInside{0};
    // Events; declared before the queues that raise them.
    QueueSignal m_receiveSignal;
    QueueSignal m_writerSignal;
    QueueSignal m_callsChanged;
    MessageQueue m_receiveQueue;
    MessageQueue m_transmitQueue;
    // The broadcast list: changed by the client's commands, read by the cable's writer.
    mutable std::mutex m_broadcastMutex;
    BroadcastList m_broadcasts;
    // The results of this client's blocking sends are handed over under this lock.
    std::mutex m_resultMutex;
    std::condition_variable m_resultChanged;

    // Set once by create, before the client is shared.
    std::shared_ptr<Cable> m_cable;
    Cable::Joined m_joined;
};

} // namespace velkorrp
