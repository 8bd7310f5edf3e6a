#include "adapter/client/Client.h"

#include "VelkorRP.h"
#include "adapter/framers/J1708Framer.h"
#include "adapter/framers/filters/CanFilter.h"
#include "adapter/framers/filters/J1708Filter.h"
#include "adapter/framers/filters/J1939Filter.h"
#include "errors/InvalidParameter.h"
#include "errors/ResourceFailure.h"

#include <optional>
#include <span>
#include <utility>

namespace velkorrp {

namespace {

constexpr int HANDSHAKE_ATTEMPTS = 3;
constexpr std::chrono::seconds HANDSHAKE_WAIT{1};
constexpr std::chrono::seconds VERSION_WAIT{2};
// How long close lets the writer take to send the idle request.
constexpr std::chrono::milliseconds IDLE_REQUEST_WAIT{100};
constexpr std::uint8_t VERSION_COMMAND = 0x03;

// A queue size of 0 means the default. A negative size would make the queue full even when empty
// (a blocking send on it could never proceed), so it is taken as 0 too.
std::int32_t queueCapacity(std::int32_t p_size) {
    return p_size <= 0 ? Client::DEFAULT_QUEUE_SIZE : p_size;
}

// The first data byte of commands 15 and 16: 0 or '0' is off, 1 or '1' is on, anything else neither.
std::optional<bool> onOff(std::uint8_t p_byte) {
    if (p_byte == 0 || p_byte == '0') {
        return false;
    }
    if (p_byte == 1 || p_byte == '1') {
        return true;
    }
    return std::nullopt;
}

ProtocolProfile profileOf(const ProtocolInformation& p_protocolInfo) {
    const std::optional<ProtocolProfile> profile = protocolProfile(p_protocolInfo.protocolId());
    if (!profile || profile->makeFramer == nullptr) {
        InvalidParameter error(__FILE__, __LINE__, "The protocol is invalid.", ERR_INVALID_PROTOCOL);
        error.setMethodName("Client::Client");
        error.setParameterName("p_protocolInfo");
        throw error;
    }
    return *profile;
}

// A message fits a buffer when the buffer is there and its signed size holds the message.
bool fits(const std::uint8_t* p_buffer, std::int16_t p_size, std::int32_t p_messageSize) {
    return p_buffer != nullptr && p_size >= p_messageSize;
}

[[noreturn]] void raiseTooLong() {
    throw Exception(__FILE__, __LINE__, "The message is too long to fit in the given buffer.", ERR_MESSAGE_TOO_LONG);
}

} // namespace

// --- connecting ---------------------------------------------------------------------------------

std::unique_ptr<Client> Client::create(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
                                       void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize,
                                       bool p_packetizing) {
    const std::int16_t deviceId = p_deviceInfo.deviceId();
    if (deviceId != 1 && deviceId != 2) {
        InvalidParameter error(__FILE__, __LINE__, "The device is invalid.", ERR_INVALID_DEVICE);
        error.setMethodName("Client::create");
        error.setParameterName("p_deviceInfo");
        throw error;
    }
    std::unique_ptr<Client> client(
        new Client(p_deviceInfo, p_protocolInfo, p_windowHandle, p_txSize, p_rxSize, p_packetizing));

    platform::SerialLine::OpenResult opened = platform::SerialLine::open(p_deviceInfo.parameterString(0));
    if (opened.line == nullptr) {
        throw Exception(__FILE__, __LINE__, "The COM port could not be opened.", ERR_COM_PORT_NOT_OPENED);
    }
    client->connectLink(std::move(opened.line));
    if (!client->handshake()) {
        client->close();
        throw ResourceFailure(__FILE__, __LINE__, "The hardware is not responding.", ERR_HARDWARE_NOT_RESPONDING);
    }
    // No traffic from before the handshake reaches the client.
    client->clearClientQueues();
    return client;
}

Client::Client(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
               void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing)
    : m_appPacketizing(p_packetizing), m_windowHandle(p_windowHandle), m_protocolInformation(p_protocolInfo),
      m_deviceInformation(p_deviceInfo), m_profile(profileOf(p_protocolInfo)), m_framer(m_profile.makeFramer()),
      m_receiveQueue(queueCapacity(p_rxSize), &m_receiveSignal),
      m_transmitQueue(queueCapacity(p_txSize), &m_writerSignal) {}

Client::~Client() {
    // The link's threads use the queues, the framer and the filters: they end first.
    if (m_link != nullptr) {
        m_link->stop();
    }
}

void Client::connectLink(std::unique_ptr<platform::SerialLine> p_line) {
    const Link::Ends ends{*m_framer, m_filters, m_transmitQueue, m_writerSignal, *this};
    m_link = std::make_unique<Link>(std::move(p_line), m_deviceInformation.parameterString(0), ends,
                                    m_profile.linkMode, static_cast<std::size_t>(m_receiveQueue.capacity()));
}

bool Client::handshake() {
    const auto mode = static_cast<std::uint8_t>(m_profile.linkMode);
    for (int attempt = 0; attempt < HANDSHAKE_ATTEMPTS; ++attempt) {
        const std::uint64_t seen = m_link->modeAcks();
        m_link->requestMode(m_profile.linkMode);
        // Answers to requests from before this client (still on the line) do not end the attempt.
        if (m_link->awaitModeAck(seen, mode, Link::Clock::now() + HANDSHAKE_WAIT)) {
            return true;
        }
    }
    return false;
}

// --- client calls -------------------------------------------------------------------------------

Client::CallScope::CallScope(Client& p_client) : m_client(p_client) {
    ++m_client.m_callsInside;
}

Client::CallScope::~CallScope() {
    if (--m_client.m_callsInside == 0 && m_client.m_closing.load()) {
        m_client.m_callsChanged.notify();
    }
}

void Client::checkConnected() const {
    if (m_closing.load()) {
        throw Exception(__FILE__, __LINE__, "The clint has disconected", ERR_CLIENT_DISCONNECTED);
    }
}

std::int16_t Client::send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t /*p_notify*/,
                          std::int16_t p_block) {
    const CallScope inside(*this);
    checkConnected();
    // A size is the host's: negative, or naming bytes that are not there, is no message.
    if (p_size < 0 || (p_size > 0 && p_message == nullptr) ||
        (m_profile.j1708 && p_size > MAX_J1708_MESSAGE)) {
        return ERR_MESSAGE_TOO_LONG;
    }
    if (p_block == 0 && m_transmitQueue.isFull()) {
        return ERR_TX_QUEUE_FULL;
    }
    auto message = std::make_unique<Message>(m_framer->frameType(), p_message, p_size);
    if (p_block == 0) {
        m_transmitQueue.addMessage(std::move(message));
        return 0;
    }
    return sendBlocking(std::move(message));
}

std::int16_t Client::sendBlocking(std::unique_ptr<Message> p_message) {
    m_writerSignal.wait([this] { return m_closing.load() || !m_transmitQueue.isFull(); });
    checkConnected();
    const std::shared_ptr<SendTicket> ticket = std::make_shared<SendTicket>();
    p_message->setTicket(ticket);
    m_transmitQueue.addMessage(std::move(p_message));

    std::unique_lock<std::mutex> lock(m_resultMutex);
    m_resultChanged.wait(lock, [&] { return ticket->done || m_closing.load(); });
    if (!ticket->done) {
        lock.unlock();
        checkConnected(); // the client is closing: 148
    }
    return ticket->result;
}

void Client::settle(const Message& p_message, std::int16_t p_result) {
    if (p_message.ticket() == nullptr) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        p_message.ticket()->result = p_result;
        p_message.ticket()->done = true;
    }
    m_resultChanged.notify_all();
}

std::int16_t Client::read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block) {
    const CallScope inside(*this);
    checkConnected();
    for (;;) {
        // The message is copied out only once it is known to fit; one that does not stays queued.
        bool tooLong = false;
        std::unique_ptr<Message> message = m_receiveQueue.removeMessageIf([&](std::int32_t p_messageSize) {
            tooLong = !fits(p_buffer, p_size, p_messageSize);
            return !tooLong;
        });
        if (tooLong) {
            raiseTooLong();
        }
        if (message != nullptr) {
            return static_cast<std::int16_t>(message->getData(p_buffer, p_size));
        }
        if (p_block == 0) {
            return 0;
        }
        m_receiveSignal.wait([this] { return m_closing.load() || m_receiveQueue.messageCount() > 0; });
        checkConnected();
    }
}

// --- link events --------------------------------------------------------------------------------

void Client::received(std::unique_ptr<Message> p_message) {
    p_message->stampTime();
    if (m_echo.load()) {
        p_message->setEchoByte(0);
    }
    m_receiveQueue.addMessage(std::move(p_message));
}

void Client::sent(std::unique_ptr<Message> p_message, std::int16_t p_result) {
    settle(*p_message, p_result);
    if (p_result == 0 && m_echo.load()) {
        m_framer->prepareEcho(*p_message);
        p_message->setTicket(nullptr);
        m_receiveQueue.addMessage(std::move(p_message));
    }
}

// --- commands -----------------------------------------------------------------------------------

std::int16_t Client::command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size) {
    const CallScope inside(*this);
    switch (p_number) {
    case RP1210_Set_All_Filters_States_to_Pass:
        m_filters.setAllFiltersToPass();
        return 0;
    case RP1210_Set_Message_Filtering_For_J1939:
        return filterCommand(FilterKind::J1939, p_data, p_size);
    case RP1210_Set_Message_Filtering_For_CAN:
        return filterCommand(FilterKind::Can, p_data, p_size);
    case RP1210_Set_Message_Filtering_For_J1708:
        return filterCommand(FilterKind::J1708, p_data, p_size);
    case RP1210_Generic_Driver_Command:
        return versionCommand(p_data, p_size);
    case RP1210_Set_J1708_Mode:
        return checksumCommand(p_data, p_size);
    case RP1210_Echo_Transmitted_Messages:
        return echoCommand(p_data, p_size);
    case RP1210_Set_All_Filters_States_to_Discard:
        m_filters.setAllFiltersToDiscard();
        return 0;
    default:
        return ERR_COMMAND_NOT_SUPPORTED;
    }
}

std::int16_t Client::filterCommand(FilterKind p_kind, const std::uint8_t* p_data, std::int16_t p_size) {
    if (m_profile.filters != p_kind || (p_size > 0 && p_data == nullptr)) {
        return ERR_INVALID_COMMAND;
    }
    if (p_kind == FilterKind::J1708) {
        // All the bytes are MIDs; a size of 0 or less gives a filter that passes nothing.
        m_filters.addFilter(std::make_unique<J1708Filter>(p_data, p_size));
        return 0;
    }
    const std::size_t entry = p_kind == FilterKind::J1939 ? J1939Filter::ENTRY_SIZE : CanFilter::ENTRY_SIZE;
    if (p_size < 0 || static_cast<std::size_t>(p_size) % entry != 0) {
        return ERR_INVALID_COMMAND;
    }
    const std::span<const std::uint8_t> entries(p_data, static_cast<std::size_t>(p_size));
    for (std::size_t at = 0; at < entries.size(); at += entry) {
        if (p_kind == FilterKind::J1939) {
            m_filters.addFilter(std::make_unique<J1939Filter>(entries.subspan(at).first<J1939Filter::ENTRY_SIZE>()));
        } else {
            m_filters.addFilter(std::make_unique<CanFilter>(entries.subspan(at).first<CanFilter::ENTRY_SIZE>()));
        }
    }
    return 0;
}

std::int16_t Client::versionCommand(std::uint8_t* p_data, std::int16_t p_size) {
    // The size is compared as the signed value it is: a negative size is no room at all.
    if (p_data == nullptr || p_size < static_cast<std::int16_t>(VERSION_LENGTH) || p_data[0] != VERSION_COMMAND) {
        return ERR_INVALID_COMMAND;
    }
    checkConnected();
    const std::uint64_t seen = m_link->versionReports();
    m_link->requestVersion();
    const std::optional<Link::Version> version = m_link->awaitVersion(seen, Link::Clock::now() + VERSION_WAIT);
    if (!version) {
        checkConnected(); // ended by a disconnect: 148
        return ERR_HARDWARE_NOT_RESPONDING;
    }
    std::copy(version->begin(), version->end(), p_data);
    return 0;
}

std::int16_t Client::checksumCommand(const std::uint8_t* p_data, std::int16_t p_size) {
    auto* const j1708 = dynamic_cast<J1708Framer*>(m_framer.get());
    if (!m_profile.j1708 || j1708 == nullptr || p_size <= 0 || p_data == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    const std::optional<bool> on = onOff(p_data[0]);
    if (!on) {
        return ERR_INVALID_COMMAND;
    }
    j1708->setChecksumHandling(*on);
    clearClientQueues();
    return 0;
}

std::int16_t Client::echoCommand(const std::uint8_t* p_data, std::int16_t p_size) {
    if (p_size <= 0 || p_data == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    const std::optional<bool> on = onOff(p_data[0]);
    if (!on) {
        return ERR_INVALID_COMMAND;
    }
    m_echo = *on;
    clearClientQueues();
    return 0;
}

void Client::clearClientQueues() {
    m_receiveQueue.clear();
    clearTransmitQueue();
}

void Client::clearTransmitQueue() {
    // Taken out one by one, so that a blocking send whose message goes is told at once.
    for (std::size_t left = m_transmitQueue.messageCount(); left > 0; --left) {
        const std::unique_ptr<Message> message = m_transmitQueue.removeMessage();
        if (message == nullptr) {
            break;
        }
        settle(*message, ERR_MESSAGE_NOT_SENT);
    }
}

// --- closing ------------------------------------------------------------------------------------

void Client::close() {
    if (m_closeBegun.exchange(true)) {
        throw Exception(__FILE__, __LINE__, "The device was already closed.", ERR_CLIENT_DISCONNECTED);
    }
    clearTransmitQueue();
    if (m_link != nullptr) {
        m_link->sendIdle(IDLE_REQUEST_WAIT);
    }
    m_closing = true;
    wakeAll();
    if (m_link != nullptr) {
        m_link->stop();
    }
    m_callsChanged.wait([this] { return m_callsInside.load() == 0; });
}

void Client::wakeAll() {
    m_receiveSignal.notify();
    m_writerSignal.notify();
    const std::lock_guard<std::mutex> lock(m_resultMutex);
    m_resultChanged.notify_all();
}

} // namespace velkorrp
