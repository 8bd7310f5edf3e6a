#include "adapter/client/Client.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"

#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <utility>

namespace velkorrp {

namespace {

// Command 14's first data byte: the version query.
constexpr std::uint8_t VERSION_COMMAND = 0x03;

// The rates of commands 37, 47 and 305, by their index in byte 1; byte 0 says when to change (0 now,
// 1 after the message on the line), which matters only to a rate that can change.
constexpr std::array<std::int32_t, 8> RATE_CODES{9600, 19200, 38400, 57600, 125000, 250000, 500000, 1000000};
constexpr std::uint8_t CHANGE_AFTER_MESSAGE = 1;

// Command 48: the cable hangs on a wire.
constexpr std::uint8_t CONNECTED_WIRED = 0;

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

std::int16_t negated(std::int16_t p_code) {
    return static_cast<std::int16_t>(-p_code);
}

// A message fits a buffer when the buffer is there and its signed size holds the message.
bool fits(const std::uint8_t* p_buffer, std::int16_t p_size, std::int32_t p_messageSize) {
    return p_buffer != nullptr && p_size >= p_messageSize;
}

} // namespace

// --- connecting ---------------------------------------------------------------------------------

std::shared_ptr<Client> Client::create(const std::shared_ptr<Cable>& p_cable, const ProtocolInformation& p_protocolInfo,
                                       void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize,
                                       bool p_packetizing) {
    const DeviceInformation& device = p_cable->deviceInformation();
    const std::int16_t deviceId = device.deviceId();
    if (deviceId != 1 && deviceId != 2) {
        throw AdapterError{ERR_INVALID_DEVICE, "The device is invalid."};
    }
    std::shared_ptr<Client> client(
        new Client(device, p_protocolInfo, p_windowHandle, p_txSize, p_rxSize, p_packetizing));
    client->m_cable = p_cable;
    client->m_writerSignal.forwardTo(&p_cable->writerSignal());
    // The library reassembles transports for a client that does not packetize itself.
    client->m_joined = p_cable->attach(client, client->m_profile, !p_packetizing || client->m_profile.alwaysReassembles,
                                       static_cast<std::size_t>(client->m_receiveQueue.capacity()));
    return client;
}

Client::Client(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
               void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing)
    : m_appPacketizing(p_packetizing), m_windowHandle(p_windowHandle), m_protocolInformation(p_protocolInfo),
      m_deviceInformation(p_deviceInfo), m_profile(profileOf(p_protocolInfo)), m_framer(m_profile.makeFramer()),
      m_receiveQueue(queueCapacity(p_rxSize), &m_receiveSignal),
      m_transmitQueue(queueCapacity(p_txSize), &m_writerSignal) {}

Client::~Client() = default;

// --- client calls -------------------------------------------------------------------------------

Client::CallScope::CallScope(Client& p_client) : m_client(p_client) {
    ++m_client.m_callsInside;
}

Client::CallScope::~CallScope() {
    if (--m_client.m_callsInside == 0 && m_client.m_closing.load()) {
        m_client.m_callsChanged.notify();
    }
}

std::int16_t Client::send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t p_notify,
                          std::int16_t p_block) {
    const CallScope inside(*this);
    if (closing()) {
        return ERR_CLIENT_DISCONNECTED;
    }
    // A size is the host's: negative, or naming bytes that are not there, is no message.
    if (p_size < 0 || (p_size > 0 && p_message == nullptr)) {
        return ERR_MESSAGE_TOO_LONG;
    }
    const std::int16_t refused =
        admitted(std::span<const std::uint8_t>(p_message, static_cast<std::size_t>(p_size)));
    if (refused != 0) {
        return refused;
    }
    if (p_block == 0 && m_transmitQueue.isFull()) {
        return ERR_TX_QUEUE_FULL;
    }
    auto message = std::make_unique<OutgoingMessage>(m_framer->frameType(), p_message, p_size);
    message->confirm = p_notify != 0;
    if (p_block == 0) {
        m_transmitQueue.addMessage(std::move(message));
        return 0;
    }
    return sendBlocking(std::move(message));
}

std::int16_t Client::admitted(std::span<const std::uint8_t> p_message) const {
    if (m_profile.j1708 && p_message.size() > static_cast<std::size_t>(MAX_J1708_MESSAGE)) {
        return ERR_MESSAGE_TOO_LONG;
    }
    // The network says what it cannot carry (a message too long) and what is no longer the client's
    // to send (from an address it lost).
    return m_joined.network != nullptr ? m_joined.network->admit(m_joined.holder, p_message)
                                       : std::int16_t{0};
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
    // Command 215 bounds a blocking read; one that finds nothing in that time found no message.
    const std::uint32_t timeout = m_blockTimeoutMs.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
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
        const auto arrived = [this] { return closing() || m_receiveQueue.messageCount() > 0; };
        if (timeout == 0) {
            m_receiveSignal.wait(arrived);
        } else if (!m_receiveSignal.waitUntil(deadline, arrived)) {
            return 0;
        }
    }
}

// --- link events --------------------------------------------------------------------------------

void Client::received(std::vector<std::unique_ptr<Message>>& p_messages) {
    if (!m_receiving.load()) {
        p_messages.clear();
        return;
    }
    if (m_echo.load()) {
        for (std::unique_ptr<Message>& message : p_messages) {
            message->setEchoByte(0);
        }
    }
    m_receiveQueue.addMessages(p_messages);
}

void Client::sent(std::unique_ptr<Message> p_message, std::int16_t p_result, std::uint8_t p_reason) {
    if (p_reason != 0) {
        m_lastAbortReason = p_reason;
    }
    settle(*p_message, p_result);
    if (static_cast<const OutgoingMessage&>(*p_message).confirm && m_receiving.load()) {
        confirm(*p_message, p_result, p_reason);
    }
    if (p_result == 0 && m_echo.load() && m_receiving.load()) {
        m_framer->prepareEcho(*p_message);
        static_cast<OutgoingMessage&>(*p_message).ticket = nullptr;
        m_receiveQueue.addMessage(std::move(p_message));
    }
}

std::optional<std::chrono::steady_clock::time_point> Client::broadcastDue() const {
    const std::lock_guard<std::mutex> lock(m_broadcastMutex);
    return m_broadcasts.deadline();
}

std::unique_ptr<Message> Client::takeBroadcast(std::chrono::steady_clock::time_point p_now) {
    std::vector<std::uint8_t> bytes;
    {
        const std::lock_guard<std::mutex> lock(m_broadcastMutex);
        const std::optional<std::size_t> due = m_broadcasts.takeDue(p_now);
        if (!due || closing()) {
            return nullptr;
        }
        bytes = m_broadcasts.entry(*due)->message;
    }
    // Checked again as it goes: an entry from an address the client lost since stays quiet, as a send
    // from it would be refused, and is looked at again when it is next due.
    if (admitted(bytes) != 0) {
        return nullptr;
    }
    // Nobody waits for a broadcast's result: it has no ticket.
    return std::make_unique<OutgoingMessage>(m_framer->frameType(), bytes);
}

void Client::confirm(const Message& p_sent, std::int16_t p_result, std::uint8_t p_reason) {
    std::vector<std::uint8_t> bytes;
    if (!m_framer->confirmation(p_sent, p_result, p_reason, bytes)) {
        return; // the protocol has none
    }
    auto confirmation = std::make_unique<Message>(m_framer->frameType(), bytes);
    confirmation->stampTime();
    if (m_echo.load()) {
        confirmation->setEchoByte(0);
    }
    m_receiveQueue.addMessage(std::move(confirmation));
}

// --- commands -----------------------------------------------------------------------------------

std::int16_t Client::command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size) {
    const CallScope inside(*this);
    if (m_joined.network != nullptr) {
        if (const std::optional<std::int16_t> answered =
                m_joined.network->command(m_joined.holder, p_number, p_data, p_size, m_cable->lineUp())) {
            // The flow-control table says which single frames open with an address byte.
            if (*answered == 0 &&
                (p_number == RP1210_Set_ISO15765_Flow_Control || p_number == RP1210_Clear_ISO15765_Flow_Control)) {
                m_framer->setExtendedSources(m_joined.network->extendedSources(m_joined.holder));
            }
            return *answered;
        }
    }
    switch (p_number) {
    case RP1210_Set_All_Filters_States_to_Pass:
        m_filters.setAllFiltersToPass();
        return 0;
    case RP1210_Set_Message_Filtering_For_J1939:
    case RP1210_Set_Message_Filtering_For_CAN:
    case RP1210_Set_Message_Filtering_For_J1708:
    case RP1210_Set_Message_Filtering_For_ISO15765: {
        // The protocol table says which of the four filter commands a protocol takes.
        const FilterKind asked = p_number == RP1210_Set_Message_Filtering_For_J1939  ? FilterKind::J1939
                                 : p_number == RP1210_Set_Message_Filtering_For_CAN  ? FilterKind::Can
                                 : p_number == RP1210_Set_Message_Filtering_For_J1708 ? FilterKind::J1708
                                                                                      : FilterKind::Iso15765;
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
    case RP1210_Set_Broadcast_For_J1708:
    case RP1210_Set_Broadcast_For_CAN:
    case RP1210_Set_Broadcast_For_J1939:
    case RP1210_Set_Broadcast_For_ISO15765:
        // The protocol table says which of the four a protocol takes, as for the filter commands.
        return p_number == m_profile.broadcastCommand ? broadcastCommand(p_data, p_size)
                                                      : std::int16_t{ERR_INVALID_COMMAND};
    case RP1210_Protect_J1939_Address:
    case RP1210_Release_J1939_Address:
    case RP1210_Set_J1939_Interpacket_Time:
    case RP1210_Set_ISO15765_Flow_Control:
    case RP1210_Clear_ISO15765_Flow_Control:
    case RP1210_Set_ISO15765_Link_Type:
        return ERR_INVALID_COMMAND; // only for a protocol whose network claims addresses or runs ISO-TP
    case RP1210_Set_Message_Receive:
        return receiveCommand(p_data, p_size);
    case RP1210_Set_J1708_Filter_Type:
        return filterTypeCommand(FilterKind::J1708, p_data, p_size);
    case RP1210_Set_J1939_Filter_Type:
        return filterTypeCommand(FilterKind::J1939, p_data, p_size);
    case RP1210_Set_CAN_Filter_Type:
        return filterTypeCommand(FilterKind::Can, p_data, p_size);
    case RP1210_Set_ISO15765_Filter_Type:
        return filterTypeCommand(FilterKind::Iso15765, p_data, p_size);
    case RP1210_SetMaxErrorMsgSize:
        // [0..1]: the size, least significant byte first.
        if (p_data == nullptr || p_size < 2) {
            return ERR_INVALID_COMMAND;
        }
        m_maxErrorMessageSize = static_cast<std::uint16_t>(p_data[0] | (p_data[1] << 8));
        return 0;
    case RP1210_Set_J1939_Baud:
        return baudCommand(m_profile.filters == FilterKind::J1939, p_data, p_size);
    case RP1210_Set_CAN_Baud:
        return baudCommand(m_profile.filters == FilterKind::Can, p_data, p_size);
    case RP1210_Set_ISO15765_Baud:
        return baudCommand(m_profile.filters == FilterKind::Iso15765, p_data, p_size);
    case RP1210_Set_J1708_Baud:
        return baudCommand(m_profile.j1708, p_data, p_size);
    case RP1210_Flush_Tx_Rx_Buffers:
        clearClientQueues();
        return 0;
    case RP1210_Get_Protocol_Connection_Speed:
        return speedCommand(p_data, p_size);
    case RP1210_Get_Wireless_State:
        if (p_data == nullptr || p_size < 1) {
            return ERR_INVALID_COMMAND;
        }
        p_data[0] = CONNECTED_WIRED;
        return 0;
    case RP1210_Set_BlockTimeout:
        // [0] * [1] milliseconds, either 0: no bound.
        if (p_data == nullptr || p_size < 2) {
            return ERR_INVALID_COMMAND;
        }
        m_blockTimeoutMs = std::uint32_t{p_data[0]} * std::uint32_t{p_data[1]};
        return 0;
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
    const std::optional<Link::Version> version = m_cable != nullptr ? m_cable->queryVersion() : std::nullopt;
    if (!version) {
        return closing() ? ERR_CLIENT_DISCONNECTED : ERR_HARDWARE_NOT_RESPONDING;
    }
    std::copy(version->begin(), version->end(), p_data);
    return 0;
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

std::int16_t Client::receiveCommand(const std::uint8_t* p_data, std::int16_t p_size) {
    if (p_size <= 0 || p_data == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    const std::optional<bool> on = onOff(p_data[0]);
    if (!on) {
        return ERR_INVALID_COMMAND;
    }
    m_receiving = *on;
    return 0;
}

std::int16_t Client::filterTypeCommand(FilterKind p_kind, const std::uint8_t* p_data, std::int16_t p_size) {
    // [0]: 0 inclusive, 1 exclusive; only for the protocol whose filters the command names.
    if (p_kind != m_profile.filters || p_size <= 0 || p_data == nullptr || p_data[0] > 1) {
        return ERR_INVALID_COMMAND;
    }
    m_filters.setExclusive(p_data[0] == 1);
    return 0;
}

std::int32_t Client::busRate() const {
    return m_profile.bitRate;
}

std::int16_t Client::baudCommand(bool p_forThisClient, const std::uint8_t* p_data, std::int16_t p_size) const {
    if (!p_forThisClient || p_data == nullptr || p_size < 2 || p_data[0] > CHANGE_AFTER_MESSAGE ||
        p_data[1] >= RATE_CODES.size()) {
        return ERR_INVALID_COMMAND;
    }
    // The bus runs at one rate: asking for it changes nothing, any other the cable cannot give.
    return RATE_CODES[p_data[1]] == busRate() ? std::int16_t{0} : std::int16_t{ERR_COMMAND_NOT_SUPPORTED};
}

std::int16_t Client::speedCommand(std::uint8_t* p_data, std::int16_t p_size) const {
    // The rate in decimal digits and a NUL, as hosts read it ("250000").
    std::array<char, 12> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size() - 1, busRate());
    const std::size_t length = static_cast<std::size_t>(written.ptr - text.data()) + 1;
    if (p_data == nullptr || p_size < 0 || static_cast<std::size_t>(p_size) < length) {
        return p_data == nullptr ? std::int16_t{ERR_INVALID_COMMAND} : std::int16_t{ERR_MESSAGE_TOO_LONG};
    }
    std::copy_n(text.begin(), length, p_data);
    return 0;
}

std::int16_t Client::broadcastCommand(std::uint8_t* p_data, std::int16_t p_size) {
    // [0] the function, then its data (BroadcastList.h gives the layouts).
    if (p_data == nullptr || p_size < 1) {
        return ERR_INVALID_COMMAND;
    }
    if (closing()) {
        return ERR_CLIENT_DISCONNECTED; // its list went with it
    }
    const std::span<std::uint8_t> rest(p_data + 1, static_cast<std::size_t>(p_size) - 1);
    switch (static_cast<BroadcastList::Function>(p_data[0])) {
    case BroadcastList::Function::Add: {
        std::optional<std::vector<BroadcastList::Entry>> entries = BroadcastList::parse(rest);
        if (!entries) {
            return ERR_INVALID_COMMAND;
        }
        for (const BroadcastList::Entry& entry : *entries) {
            const std::int16_t refused = admitted(entry.message);
            if (refused != 0) {
                return refused;
            }
        }
        {
            const std::lock_guard<std::mutex> lock(m_broadcastMutex);
            if (!m_broadcasts.add(std::move(*entries), std::chrono::steady_clock::now())) {
                return ERR_TX_QUEUE_FULL;
            }
        }
        // The new entries are due now: the writer hears of them through its signal.
        m_writerSignal.notify();
        return 0;
    }
    case BroadcastList::Function::View: {
        if (rest.empty()) {
            return ERR_INVALID_COMMAND;
        }
        const std::lock_guard<std::mutex> lock(m_broadcastMutex);
        const BroadcastList::Entry* entry = m_broadcasts.entry(rest[0]);
        if (entry == nullptr) {
            return ERR_INVALID_COMMAND;
        }
        const std::vector<std::uint8_t> layout = BroadcastList::layout(*entry);
        if (layout.size() > rest.size()) {
            return ERR_MESSAGE_TOO_LONG;
        }
        std::copy(layout.begin(), layout.end(), rest.begin());
        return 0;
    }
    case BroadcastList::Function::Destroy: {
        // A deadline the writer still waits for then finds nothing due.
        const std::lock_guard<std::mutex> lock(m_broadcastMutex);
        m_broadcasts.clear();
        return 0;
    }
    case BroadcastList::Function::Remove: {
        if (rest.empty()) {
            return ERR_INVALID_COMMAND;
        }
        const std::lock_guard<std::mutex> lock(m_broadcastMutex);
        return m_broadcasts.remove(rest[0]) ? std::int16_t{0} : std::int16_t{ERR_INVALID_COMMAND};
    }
    case BroadcastList::Function::Length: {
        if (rest.empty()) {
            return ERR_MESSAGE_TOO_LONG; // no room for the answer
        }
        const std::lock_guard<std::mutex> lock(m_broadcastMutex);
        rest[0] = static_cast<std::uint8_t>(m_broadcasts.size());
        return 0;
    }
    }
    return ERR_INVALID_COMMAND;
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
    m_closing = true;
    {
        const std::lock_guard<std::mutex> lock(m_broadcastMutex);
        m_broadcasts.clear();
    }
    wakeAll();
    // The cable hands this client nothing more; its network lets its claims and transfers go, and
    // the last client's leaving closes the port.
    if (m_cable != nullptr) {
        m_cable->detach(m_joined.holder);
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
