#include "adapter/client/Client.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/framers/J1939Framer.h"
#include "adapter/j1939/AddressClaimer.h"

#include <optional>
#include <span>
#include <utility>

namespace velkorrp {

namespace {

constexpr int HANDSHAKE_ATTEMPTS = 3;
// The cable answers a mode request within a few milliseconds; a second covers a busy cable and a busy
// host, and three attempts a request lost in line noise, so a silent cable is told in about 3 s.
constexpr std::chrono::seconds HANDSHAKE_WAIT{1};
// The version report is one frame, answered as fast as a mode request; two seconds is what a host
// may reasonably wait before it is told the hardware is not responding.
constexpr std::chrono::seconds VERSION_WAIT{2};
// How long close lets the writer take to send the idle request: one short frame, written in well
// under a millisecond unless the line is stuck, and then the port is closed anyway.
constexpr std::chrono::milliseconds IDLE_REQUEST_WAIT{100};
constexpr std::uint8_t VERSION_COMMAND = 0x03;
// Command 19's data: the address, the NAME, and an optional blocking byte.
constexpr std::size_t NAME_SIZE = 8;
constexpr std::size_t CLAIM_DATA_SIZE = 1 + NAME_SIZE;
constexpr std::uint8_t CLAIM_BLOCKING = 0;
constexpr std::uint8_t CLAIM_IN_BACKGROUND = 2;
// A claim's outcome is known CLAIM_WAIT (250 ms) after it went out; the rest covers a writer that a
// busy machine lets run late, so that a client is not told 146 for a claim that was never contested.
constexpr std::chrono::seconds CLAIM_OUTCOME_WAIT{5};
// The source address of a J1939 send, in the send format: PGN (3), priority, source, destination.
constexpr std::size_t SEND_SOURCE_BYTE = 4;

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
        throw AdapterError{ERR_INVALID_PROTOCOL, "The protocol is invalid."};
    }
    return *profile;
}

std::int16_t codeOf(SendResult p_result) {
    switch (p_result) {
    case SendResult::Sent:
        return 0;
    case SendResult::Unframeable:
        return ERR_MESSAGE_TOO_LONG;
    case SendResult::TransportFailed:
        return ERR_MESSAGE_NOT_SENT;
    case SendResult::LineDown:
        break;
    }
    return ERR_HARDWARE_NOT_RESPONDING;
}

std::int16_t negated(std::int16_t p_code) {
    return static_cast<std::int16_t>(-p_code);
}

// A message fits a buffer when the buffer is there and its signed size holds the message.
bool fits(const std::uint8_t* p_buffer, std::int16_t p_size, std::int32_t p_messageSize) {
    return p_buffer != nullptr && p_size >= p_messageSize;
}

} // namespace

// --- connecting ---------------------------------------------------------------------------------

std::unique_ptr<Client> Client::create(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
                                       void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize,
                                       bool p_packetizing, const LineOpener& p_opener) {
    const std::int16_t deviceId = p_deviceInfo.deviceId();
    if (deviceId != 1 && deviceId != 2) {
        throw AdapterError{ERR_INVALID_DEVICE, "The device is invalid."};
    }
    std::unique_ptr<Client> client(
        new Client(p_deviceInfo, p_protocolInfo, p_windowHandle, p_txSize, p_rxSize, p_packetizing));

    std::unique_ptr<platform::SerialLine> line = p_opener(p_deviceInfo.parameterString(0).value_or(""));
    if (line == nullptr) {
        throw AdapterError{ERR_COM_PORT_NOT_OPENED, "The COM port could not be opened."};
    }
    client->connectLink(std::move(line), p_opener, p_packetizing);
    if (!client->handshake()) {
        client->close();
        throw AdapterError{ERR_HARDWARE_NOT_RESPONDING, "The hardware is not responding."};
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

void Client::connectLink(std::unique_ptr<platform::SerialLine> p_line, const LineOpener& p_opener,
                         bool p_packetizing) {
    const Link::Ends ends{*m_framer, m_filters, m_transmitQueue, m_writerSignal, *this};
    // The library reassembles transports for a client that does not packetize itself.
    std::unique_ptr<J1939Network> network =
        m_profile.j1939Network ? std::make_unique<J1939Network>(!p_packetizing) : nullptr;
    m_link = std::make_unique<Link>(std::move(p_line), m_deviceInformation.parameterString(0).value_or(""),
                                    p_opener, ends, m_profile.linkMode,
                                    static_cast<std::size_t>(m_receiveQueue.capacity()), std::move(network));
}

bool Client::handshake() {
    const auto mode = static_cast<std::uint8_t>(m_profile.linkMode);
    ControlChannel& control = m_link->control();
    for (int attempt = 0; attempt < HANDSHAKE_ATTEMPTS; ++attempt) {
        const std::uint64_t seen = control.modeAcks();
        control.requestMode(m_profile.linkMode);
        // Answers to requests from before this client (still on the line) do not end the attempt.
        if (control.awaitModeAck(seen, mode, Link::Clock::now() + HANDSHAKE_WAIT)) {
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

std::int16_t Client::send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t /*p_notify*/,
                          std::int16_t p_block) {
    const CallScope inside(*this);
    if (closing()) {
        return ERR_CLIENT_DISCONNECTED;
    }
    // A size is the host's: negative, or naming bytes that are not there, is no message.
    if (p_size < 0 || (p_size > 0 && p_message == nullptr) ||
        (m_profile.j1708 && p_size > MAX_J1708_MESSAGE) ||
        (m_profile.j1939Network && static_cast<std::size_t>(p_size) > J1939Framer::MAX_SEND_SIZE)) {
        return ERR_MESSAGE_TOO_LONG;
    }
    // A source address this client claimed and lost is no longer its to send from.
    if (J1939Network* network = m_link != nullptr ? m_link->network() : nullptr;
        network != nullptr && static_cast<std::size_t>(p_size) > SEND_SOURCE_BYTE &&
        network->addressLost(p_message[SEND_SOURCE_BYTE])) {
        return ERR_ADDRESS_LOST;
    }
    if (p_block == 0 && m_transmitQueue.isFull()) {
        return ERR_TX_QUEUE_FULL;
    }
    auto message = std::make_unique<OutgoingMessage>(m_framer->frameType(), p_message, p_size);
    if (p_block == 0) {
        m_transmitQueue.addMessage(std::move(message));
        return 0;
    }
    return sendBlocking(std::move(message));
}

std::int16_t Client::sendBlocking(std::unique_ptr<OutgoingMessage> p_message) {
    m_writerSignal.wait([this] { return closing() || !m_transmitQueue.isFull(); });
    if (closing()) {
        return ERR_CLIENT_DISCONNECTED;
    }
    const std::shared_ptr<SendTicket> ticket = std::make_shared<SendTicket>();
    p_message->ticket = ticket;
    m_transmitQueue.addMessage(std::move(p_message));

    std::unique_lock<std::mutex> lock(m_resultMutex);
    m_resultChanged.wait(lock, [&] { return ticket->done || closing(); });
    return ticket->done ? ticket->result : std::int16_t{ERR_CLIENT_DISCONNECTED};
}

void Client::settle(const Message& p_message, std::int16_t p_result) {
    // Whatever leaves the transmit queue is an OutgoingMessage (see SendTicket.h).
    const std::shared_ptr<SendTicket>& ticket = static_cast<const OutgoingMessage&>(p_message).ticket;
    if (ticket == nullptr) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        ticket->result = p_result;
        ticket->done = true;
    }
    m_resultChanged.notify_all();
}

std::int16_t Client::read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block) {
    const CallScope inside(*this);
    for (;;) {
        if (closing()) {
            return negated(ERR_CLIENT_DISCONNECTED);
        }
        // The message is copied out only once it is known to fit; one that does not stays queued.
        bool tooLong = false;
        std::unique_ptr<Message> message = m_receiveQueue.removeMessageIf([&](std::int32_t p_messageSize) {
            tooLong = !fits(p_buffer, p_size, p_messageSize);
            return !tooLong;
        });
        if (tooLong) {
            return negated(ERR_MESSAGE_TOO_LONG);
        }
        if (message != nullptr) {
            return static_cast<std::int16_t>(message->copyTo(p_buffer));
        }
        if (p_block == 0) {
            return 0;
        }
        m_receiveSignal.wait([this] { return closing() || m_receiveQueue.messageCount() > 0; });
    }
}

// --- link events --------------------------------------------------------------------------------

void Client::received(std::vector<std::unique_ptr<Message>>& p_messages) {
    const bool echo = m_echo.load();
    for (std::unique_ptr<Message>& message : p_messages) {
        message->stampTime();
        if (echo) {
            message->setEchoByte(0);
        }
    }
    m_receiveQueue.addMessages(p_messages);
}

void Client::sent(std::unique_ptr<Message> p_message, SendResult p_result) {
    const std::int16_t code = codeOf(p_result);
    settle(*p_message, code);
    if (code == 0 && m_echo.load()) {
        m_framer->prepareEcho(*p_message);
        static_cast<OutgoingMessage&>(*p_message).ticket = nullptr;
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
    case RP1210_Set_Message_Filtering_For_CAN:
    case RP1210_Set_Message_Filtering_For_J1708: {
        // The protocol table says which of the three filter commands a protocol takes.
        const FilterKind asked = p_number == RP1210_Set_Message_Filtering_For_J1939 ? FilterKind::J1939
                                 : p_number == RP1210_Set_Message_Filtering_For_CAN ? FilterKind::Can
                                                                                     : FilterKind::J1708;
        return asked == m_profile.filters && m_filters.addFromCommand(asked, p_data, p_size)
                   ? std::int16_t{0}
                   : std::int16_t{ERR_INVALID_COMMAND};
    }
    case RP1210_Generic_Driver_Command:
        return versionCommand(p_data, p_size);
    case RP1210_Set_J1708_Mode:
        return checksumCommand(p_data, p_size);
    case RP1210_Echo_Transmitted_Messages:
        return echoCommand(p_data, p_size);
    case RP1210_Set_All_Filters_States_to_Discard:
        m_filters.setAllFiltersToDiscard();
        return 0;
    case RP1210_Protect_J1939_Address:
        return protectAddress(p_data, p_size);
    default:
        return ERR_COMMAND_NOT_SUPPORTED;
    }
}

std::int16_t Client::versionCommand(std::uint8_t* p_data, std::int16_t p_size) {
    // The size is compared as the signed value it is: a negative size is no room at all.
    if (p_data == nullptr || p_size < static_cast<std::int16_t>(VERSION_LENGTH) || p_data[0] != VERSION_COMMAND) {
        return ERR_INVALID_COMMAND;
    }
    if (closing()) {
        return ERR_CLIENT_DISCONNECTED;
    }
    ControlChannel& control = m_link->control();
    const std::uint64_t seen = control.versionReports();
    control.requestVersion();
    const std::optional<Link::Version> version = control.awaitVersion(seen, Link::Clock::now() + VERSION_WAIT);
    if (!version) {
        return closing() ? ERR_CLIENT_DISCONNECTED : ERR_HARDWARE_NOT_RESPONDING;
    }
    std::copy(version->begin(), version->end(), p_data);
    return 0;
}

std::int16_t Client::protectAddress(const std::uint8_t* p_data, std::int16_t p_size) {
    J1939Network* network = m_link != nullptr ? m_link->network() : nullptr;
    if (network == nullptr || p_data == nullptr || p_size < static_cast<std::int16_t>(CLAIM_DATA_SIZE) ||
        p_size > static_cast<std::int16_t>(CLAIM_DATA_SIZE + 1) || p_data[0] > j1939::HIGHEST_CLAIMABLE_ADDRESS) {
        return ERR_INVALID_COMMAND;
    }
    const std::uint8_t blocking = p_size > static_cast<std::int16_t>(CLAIM_DATA_SIZE) ? p_data[CLAIM_DATA_SIZE] : 0;
    if (blocking != CLAIM_BLOCKING && blocking != CLAIM_IN_BACKGROUND) {
        return ERR_INVALID_COMMAND;
    }
    if (closing()) {
        return ERR_CLIENT_DISCONNECTED;
    }
    if (!m_link->lineUp()) {
        return ERR_COULD_NOT_TX_ADDRESS_CLAIMED;
    }
    const std::uint64_t name = j1939::AddressClaimer::nameOf(std::span<const std::uint8_t>(p_data + 1, NAME_SIZE));
    const std::uint8_t address = p_data[0];
    network->claim(address, name, Link::Clock::now());
    m_writerSignal.notify();
    if (blocking == CLAIM_IN_BACKGROUND) {
        return 0;
    }
    switch (network->awaitClaim(address, Link::Clock::now() + CLAIM_OUTCOME_WAIT)) {
    case J1939Network::ClaimState::Claimed:
        return 0;
    case J1939Network::ClaimState::Lost:
        return ERR_ADDRESS_CLAIM_FAILED;
    case J1939Network::ClaimState::None:
    case J1939Network::ClaimState::Claiming:
        break;
    }
    return closing() ? ERR_CLIENT_DISCONNECTED : ERR_COULD_NOT_TX_ADDRESS_CLAIMED;
}

std::int16_t Client::checksumCommand(const std::uint8_t* p_data, std::int16_t p_size) {
    if (!m_profile.j1708 || p_size <= 0 || p_data == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    const std::optional<bool> on = onOff(p_data[0]);
    if (!on) {
        return ERR_INVALID_COMMAND;
    }
    m_framer->setChecksumHandling(*on);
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

std::int16_t Client::close() {
    if (m_closeBegun.exchange(true)) {
        return ERR_CLIENT_DISCONNECTED;
    }
    clearTransmitQueue();
    if (m_link != nullptr) {
        m_link->control().sendIdle(IDLE_REQUEST_WAIT);
    }
    m_closing = true;
    wakeAll();
    if (m_link != nullptr) {
        m_link->stop();
    }
    m_callsChanged.wait([this] { return m_callsInside.load() == 0; });
    return 0;
}

void Client::wakeAll() {
    m_receiveSignal.notify();
    m_writerSignal.notify();
    const std::lock_guard<std::mutex> lock(m_resultMutex);
    m_resultChanged.notify_all();
}

} // namespace velkorrp
