/*
 * Carries one client's traffic to and from the cable through queues, and holds the control
 * conversation that sets the link mode and asks for the version. create returns a device only
 * after the cable has acknowledged its mode. send fills the transmit queue, which nextOutgoing
 * empties for the writer once no control request is pending; read empties the receive queue.
 * Waiters sleep on signals whose conditions include m_closing. close therefore queues the idle
 * request first, then sets that flag, wakes the waiters, and lets reads and sends leave before it
 * stops the threads.
 */
#include "adapter/Device.h"

#include "VelkorRP.h"
#include "adapter/CanFilter.h"
#include "adapter/J1708Filter.h"
#include "adapter/J1708Protocol.h"
#include "adapter/J1939Filter.h"
#include "adapter/LibraryGlobals.h"
#include "adapter/SerialDevice.h"
#include "errors/InvalidParameter.h"
#include "errors/ResourceFailure.h"

#include <span>
#include <utility>

namespace velkorrp {

namespace {

constexpr int HANDSHAKE_ATTEMPTS = 3;
// Each attempt waits at most this long, so create gives up on a silent cable after about 3
// seconds.
constexpr std::int32_t HANDSHAKE_SECONDS = 1;
constexpr std::chrono::seconds VERSION_WAIT{2};
// How long close lets the writer take to send the idle request.
constexpr std::chrono::milliseconds IDLE_REQUEST_WAIT{100};
constexpr std::int32_t IDLE_MODE = 0;
constexpr std::size_t MODE_ACK_LENGTH = 2;
// One kind byte followed by the five version bytes, 6 in all.
constexpr std::size_t VERSION_REPORT_LENGTH = 1 + Device::VERSION_LENGTH;

// Link mode per protocol section number 0 to 9.
constexpr std::int32_t MODES[] = {2, 2, 1, 2, 3, 4, 5, 6, 5, 7};

// A queue size of 0 means the default. A negative size would make the queue full even when empty
// (a blocking send on it could never proceed), so it is taken as 0 too.
std::int32_t queueCapacity(std::int32_t p_size) {
    return p_size <= 0 ? Device::DEFAULT_QUEUE_SIZE : p_size;
}

std::uint32_t asUnsigned(std::int32_t p_value) {
    // A negative value turns into a very large one: -1 becomes 4294967295, which the length check
    // in send then rejects as greater than 156.
    return static_cast<std::uint32_t>(p_value);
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

} // namespace

std::optional<std::int32_t> Device::modeOf(std::int16_t p_protocolId) {
    // Section 4 gives mode 3, and sections 6 and 8 share mode 5. Both -1 and 10 lie outside the
    // table and give no mode.
    if (p_protocolId < 0 || static_cast<std::size_t>(p_protocolId) >= std::size(MODES)) {
        return std::nullopt;
    }
    return MODES[p_protocolId];
}

std::unique_ptr<Device> Device::create(const DeviceInformation& p_deviceInfo,
                                       const ProtocolInformation& p_protocolInfo, void* p_windowHandle,
                                       std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing) {
    // One prepared error serves both parameter checks; the parameter name and code are changed
    // below before the protocol is checked.
    InvalidParameter error(__FILE__, __LINE__, "The device is invalid.", ERR_INVALID_DEVICE);
    error.setMethodName("Device::create");
    error.setParameterName("p_deviceInfo");

    const std::int16_t deviceId = p_deviceInfo.deviceId();
    if (deviceId != 1 && deviceId != 2) {
        throw error;
    }
    std::unique_ptr<Device> device = std::make_unique<SerialDevice>(
        p_deviceInfo, p_protocolInfo, p_windowHandle, p_txSize, p_rxSize, p_packetizing);
    // The framer is made inside the Device constructor, so it is given its device only here, when
    // the whole object exists.
    device->m_protocol->setDevice(device.get());

    error.setParameterName("p_protocolInfo");
    error.setErrorCode(ERR_INVALID_PROTOCOL);
    const std::optional<std::int32_t> mode = modeOf(p_protocolInfo.protocolId());
    if (!mode) {
        // The device is already built at this point, so it is closed before the error leaves.
        device->close();
        throw error;
    }

    bool acknowledged = false;
    for (int attempt = 0; attempt < HANDSHAKE_ATTEMPTS && !acknowledged; ++attempt) {
        // Every attempt queues a new request and drops older acknowledgements. An acknowledgement
        // that names another mode ends the attempt at once, without using up its second.
        device->sendModeRequest(*mode);
        acknowledged = device->waitForModeAck(*mode, HANDSHAKE_SECONDS);
    }
    if (!acknowledged) {
        device->close();
        throw ResourceFailure(__FILE__, __LINE__, "The hardware is not responding.",
                              ERR_HARDWARE_NOT_RESPONDING);
    }
    // No traffic from before the handshake reaches the client.
    device->clearClientQueues();
    return device;
}

// Both configuration entries are kept as references, so they must outlive the device. The transmit
// queue and the control requests raise the same signal, which lets the writer wait for either kind
// of work in one place.
Device::Device(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
               void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing)
    : m_appPacketizing(p_packetizing), m_windowHandle(p_windowHandle), m_protocolInformation(p_protocolInfo),
      m_deviceInformation(p_deviceInfo), m_protocol(Protocol::create(p_protocolInfo)),
      m_receiveQueue(queueCapacity(p_rxSize), &m_clientSignal),
      m_transmitQueue(queueCapacity(p_txSize), &m_writerSignal),
      m_controlResponses(CONTROL_QUEUE_SIZE, &m_controlSignal),
      m_controlRequests(CONTROL_QUEUE_SIZE, &m_writerSignal) {}

// Members are destroyed in reverse order of declaration, which would destroy the queues before
// m_protocol; the explicit reset turns that round.
Device::~Device() {
    // The framer goes before the queues.
    m_protocol.reset();
}

// --- client calls -------------------------------------------------------------------------------

Device::CallScope::CallScope(Device& p_device, std::atomic<std::uint32_t>& p_counter)
    : m_device(p_device), m_counter(p_counter) {
    ++m_counter;
}

Device::CallScope::~CallScope() {
    // The count must drop before m_closing is read. If the flag is still false here, close has yet
    // to set it and will find the lowered count when it looks; if it is true, close may already be
    // asleep and needs the signal.
    --m_counter;
    if (m_device.m_closing.load()) {
        m_device.m_callSignal.notify();
    }
}

void Device::checkConnected() const {
    // close holds this lock until m_closing is set, so a call that arrives while the idle request
    // goes out waits here and then ends with 148.
    const std::lock_guard<std::mutex> lock(g_deviceStateLock);
    if (m_closing.load()) {
        throw Exception(__FILE__, __LINE__, "The clint has disconected", ERR_CLIENT_DISCONNECTED);
    }
}

bool Device::isJ1708Family() const {
    const std::string name = m_protocolInformation.protocolString();
    return name == "J1708" || name == "ATAHS" || name == "TESTATAHS";
}

std::int16_t Device::send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t /*p_notify*/,
                          std::int16_t p_block) {
    checkConnected();
    const CallScope inside(*this, m_sendsInProgress);
    if (isJ1708Family() && asUnsigned(p_size) > MAX_J1708_MESSAGE) {
        return ERR_MESSAGE_TOO_LONG;
    }
    // Only a send that does not block is refused for a full queue; a blocking one waits for room
    // in sendBlocking. The queue can still fill up between this check and addMessage, and the
    // catch below reports that case with the same code.
    if (p_block == 0 && m_transmitQueue.isFull()) {
        return ERR_TX_QUEUE_FULL;
    }
    std::unique_ptr<Message> message;
    try {
        message = std::make_unique<Message>(m_protocol->type(), p_message, p_size);
        if (p_block == 0) {
            m_transmitQueue.addMessage(std::move(message));
            // Zero means only that the message was queued. The outcome of writing it is reported
            // to blocking senders alone.
            return 0;
        }
    } catch (const ResourceFailure&) {
        throw Exception(__FILE__, __LINE__, "The write buffer is full.", ERR_TX_QUEUE_FULL);
    }
    return sendBlocking(std::move(message));
}

std::int16_t Device::sendBlocking(std::unique_ptr<Message> p_message) {
    // The status variable is not a member of the device, so one blocking send at a time may use
    // it. The lock is held until the result has been taken.
    const std::lock_guard<std::mutex> oneAtATime(g_blockingSendLock);
    m_writerSignal.wait([this] { return m_closing.load() || !m_transmitQueue.isFull(); });
    // The wait above also ends when the device closes, and this turns that case into 148.
    checkConnected();

    const Message* const waiting = p_message.get();
    {
        // The message is registered before it is queued, because the writer may finish with it
        // before this thread starts to wait. Registered later, its result would find no match in
        // storeSendResult and be lost.
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        g_blockingSendStatus = 1;
        m_blockingMessage = waiting;
    }
    // This has to happen before the move below empties p_message; storeSendResult ignores messages
    // without the mark.
    p_message->setAwaitingResult(true);
    try {
        m_transmitQueue.addMessage(std::move(p_message));
    } catch (const ResourceFailure&) {
        // The message never entered the queue, so no result will come and the registration is
        // withdrawn.
        const std::lock_guard<std::mutex> lock(m_resultMutex);
        m_blockingMessage = nullptr;
        throw Exception(__FILE__, __LINE__, "The write buffer is full.", ERR_TX_QUEUE_FULL);
    }

    bool answered = false;
    std::int16_t result = 1;
    {
        std::unique_lock<std::mutex> lock(m_resultMutex);
        m_resultChanged.wait(lock, [&] { return m_blockingMessage != waiting || m_closing.load(); });
        // storeSendResult clears the pointer when it delivers. A pointer that still names this
        // message therefore means that closing ended the wait, while a result delivered just
        // before closing is still returned.
        answered = m_blockingMessage != waiting;
        m_blockingMessage = nullptr;
        result = g_blockingSendStatus.exchange(1);
    }
    if (!answered) {
        checkConnected(); // the device is closing: 148
    }
    return result;
}

void Device::storeSendResult(const Message& p_message, std::int16_t p_result) {
    if (!p_message.awaitingResult()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_resultMutex);
    // The match is by address. A sender that gave up because of closing has cleared the pointer,
    // so a late result is ignored.
    if (m_blockingMessage == &p_message) {
        g_blockingSendStatus = p_result;
        m_blockingMessage = nullptr;
        m_resultChanged.notify_all();
    }
}

// Returns the number of bytes copied, or 0 when nothing is queued and the call may not block.
std::int16_t Device::read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block) {
    checkConnected();
    const CallScope inside(*this, m_readsInProgress);
    const std::uint32_t size = asUnsigned(p_size);
    std::unique_ptr<Message> message;
    for (;;) {
        // The size is checked before the message is taken out, so a message that is too long stays
        // queued and a later read with a larger buffer can still get it.
        if (size < asUnsigned(m_receiveQueue.nextMessageSize())) {
            throw Exception(__FILE__, __LINE__, "The message is too long to fit in the given buffer.",
                            ERR_MESSAGE_TOO_LONG);
        }
        message = m_receiveQueue.removeMessage();
        if (message != nullptr) {
            break;
        }
        if (p_block == 0) {
            return 0;
        }
        // Waking up does not guarantee a message, since another reader may take it first; the loop
        // then looks again and goes back to waiting.
        m_clientSignal.wait([this] { return m_closing.load() || m_receiveQueue.messageCount() > 0; });
        checkConnected();
    }
    try {
        message->getData(p_buffer, p_size);
    } catch (const Exception&) {
        throw Exception(__FILE__, __LINE__, "The message is too long to fit in the given buffer.",
                        ERR_MESSAGE_TOO_LONG);
    }
    return static_cast<std::int16_t>(message->size());
}

// --- commands -----------------------------------------------------------------------------------

std::int16_t Device::command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size) {
    switch (p_number) {
    case RP1210_Set_All_Filters_States_to_Pass:
        m_protocol->setAllFiltersToPass();
        return 0;
    case RP1210_Set_Message_Filtering_For_J1939:
        return filterJ1939(p_data, p_size);
    case RP1210_Set_Message_Filtering_For_CAN:
        return filterCan(p_data, p_size);
    case RP1210_Set_Message_Filtering_For_J1708:
        return filterJ1708(p_data, p_size);
    case RP1210_Generic_Driver_Command:
        return versionCommand(p_data, p_size);
    case RP1210_Set_J1708_Mode:
        return checksumCommand(p_data, p_size);
    case RP1210_Echo_Transmitted_Messages:
        return echoCommand(p_data, p_size);
    case RP1210_Set_All_Filters_States_to_Discard:
        m_protocol->setAllFiltersToDiscard();
        return 0;
    default:
        return ERR_COMMAND_NOT_SUPPORTED;
    }
}

std::int16_t Device::filterJ1939(const std::uint8_t* p_data, std::int16_t p_size) {
    constexpr std::size_t ENTRY = J1939Filter::ENTRY_SIZE;
    // Everything is checked before the first filter is added, so a list of the wrong length adds
    // none. A size of 0 passes, adds nothing and returns 0.
    if (m_protocolInformation.protocolString() != "J1939" || p_size < 0 ||
        static_cast<std::size_t>(p_size) % ENTRY != 0 || (p_size > 0 && p_data == nullptr)) {
        return ERR_INVALID_COMMAND;
    }
    const std::span<const std::uint8_t> entries(p_data, static_cast<std::size_t>(p_size));
    for (std::size_t at = 0; at < entries.size(); at += ENTRY) {
        m_protocol->addFilter(std::make_unique<J1939Filter>(entries.subspan(at).first<ENTRY>()));
    }
    return 0;
}

std::int16_t Device::filterCan(const std::uint8_t* p_data, std::int16_t p_size) {
    constexpr std::size_t ENTRY = CanFilter::ENTRY_SIZE;
    // Any protocol name that contains CAN is accepted, whereas filterJ1939 wants an exact name.
    if (m_protocolInformation.protocolString().find("CAN") == std::string::npos || p_size < 0 ||
        static_cast<std::size_t>(p_size) % ENTRY != 0 || (p_size > 0 && p_data == nullptr)) {
        return ERR_INVALID_COMMAND;
    }
    const std::span<const std::uint8_t> entries(p_data, static_cast<std::size_t>(p_size));
    for (std::size_t at = 0; at < entries.size(); at += ENTRY) {
        m_protocol->addFilter(std::make_unique<CanFilter>(entries.subspan(at).first<ENTRY>()));
    }
    return 0;
}

std::int16_t Device::filterJ1708(const std::uint8_t* p_data, std::int16_t p_size) {
    if (!isJ1708Family() || (p_size > 0 && p_data == nullptr)) {
        return ERR_INVALID_COMMAND;
    }
    // The whole list becomes a single filter, unlike the J1939 and CAN commands, which add one
    // filter per entry.
    m_protocol->addFilter(std::make_unique<J1708Filter>(p_data, p_size));
    return 0;
}

std::int16_t Device::versionCommand(std::uint8_t* p_data, std::int16_t p_size) {
    // The buffer serves both ways: its first byte must be the version request code, and the five
    // version bytes then overwrite it from the start.
    if (p_data == nullptr || p_size == 0 || p_data[0] != CONTROL_VERSION_REQUEST ||
        asUnsigned(p_size) < VERSION_LENGTH) {
        return ERR_INVALID_COMMAND;
    }
    std::vector<std::uint8_t> version;
    // Failure means either that the time ran out or that the device is closing. checkConnected
    // throws in the second case, so the code below it reports a silent cable.
    if (!readHardwareVersion(version)) {
        checkConnected(); // ended by a disconnect: 148
        return ERR_HARDWARE_NOT_RESPONDING;
    }
    std::copy(version.begin(), version.end(), p_data);
    return 0;
}

std::int16_t Device::checksumCommand(const std::uint8_t* p_data, std::int16_t p_size) {
    if (!isJ1708Family() || p_size == 0 || p_data == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    const std::optional<bool> on = onOff(p_data[0]);
    // The family test goes by the configured name, while the checksum mode exists only on
    // J1708Protocol, so the framer's real type is tested as well.
    auto* const j1708 = dynamic_cast<J1708Protocol*>(m_protocol.get());
    if (!on || j1708 == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    j1708->setChecksumMode(*on ? J1708Protocol::CHECKSUM_ON : J1708Protocol::CHECKSUM_OFF);
    // Messages queued under the previous setting are dropped in both directions; a blocking send
    // among them ends with ERR_MESSAGE_NOT_SENT.
    clearClientQueues();
    return 0;
}

std::int16_t Device::echoCommand(const std::uint8_t* p_data, std::int16_t p_size) {
    if (p_size == 0 || p_data == nullptr) {
        return ERR_INVALID_COMMAND;
    }
    const std::optional<bool> on = onOff(p_data[0]);
    if (!on) {
        return ERR_INVALID_COMMAND;
    }
    setEcho(*on);
    return 0;
}

void Device::setEcho(bool p_on) {
    m_echo = p_on;
    // Changing the echo state, or setting it to the same value again, also discards everything
    // queued for the client and for the cable.
    clearClientQueues();
}

void Device::clearClientQueues() {
    m_receiveQueue.clear();
    clearTransmitQueue();
}

void Device::clearTransmitQueue() {
    // Taken out one by one, so that a blocking send whose message goes is told at once.
    for (std::size_t left = m_transmitQueue.messageCount(); left > 0; --left) {
        // The writer may be taking messages at the same time, so the queue can run dry before the
        // count does. A message the writer already holds is not touched here and gets its result
        // from the writer.
        const std::unique_ptr<Message> message = m_transmitQueue.removeMessage();
        if (message == nullptr) {
            break;
        }
        storeSendResult(*message, ERR_MESSAGE_NOT_SENT);
    }
}

// --- control conversation -----------------------------------------------------------------------

void Device::sendModeRequest(std::int32_t p_mode) {
    // Acknowledgements nobody took (those of the keep-alive) would end the next wait with a stale
    // answer; the request queued now gets its own. Those still unread on the line count too.
    if (isReceivingThread()) {
        drainReceiver();
    }
    for (std::size_t left = m_controlResponses.messageCount(); left > 0; --left) {
        std::unique_ptr<Message> response = m_controlResponses.removeMessage();
        if (response == nullptr) {
            break;
        }
        // Only acknowledgements are dropped. A version report goes back, because another thread
        // may be waiting for it in readHardwareVersion.
        if (response->data().empty() || response->data()[0] != CONTROL_MODE_ACK) {
            m_controlResponses.requeueMessage(std::move(response));
        }
    }
    // For mode 5 the payload is 00 05.
    const std::vector<std::uint8_t> request{CONTROL_SET_MODE, static_cast<std::uint8_t>(p_mode)};
    m_controlRequests.addMessage(std::make_unique<Message>(CONTROL_FRAME_TYPE, request));
}

bool Device::waitForModeAck(std::int32_t p_mode, std::int32_t p_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(p_seconds);
    const std::unique_ptr<Message> ack = awaitControlResponse(CONTROL_MODE_ACK, MODE_ACK_LENGTH, deadline);
    // The first acknowledgement decides: one for another mode gives false at once instead of
    // waiting for a second. Index 1 exists because only answers of at least two bytes are
    // accepted.
    return ack != nullptr && ack->data()[1] == static_cast<std::uint8_t>(p_mode);
}

void Device::resendMode() {
    // Nothing is queued when the protocol has no mode, and the acknowledgement is not waited for.
    if (const std::optional<std::int32_t> mode = modeOf(m_protocolInformation.protocolId())) {
        sendModeRequest(*mode);
    }
}

bool Device::readHardwareVersion(std::vector<std::uint8_t>& p_version) {
    m_controlRequests.addMessage(
        std::make_unique<Message>(CONTROL_FRAME_TYPE, std::vector<std::uint8_t>{CONTROL_VERSION_REQUEST}));
    const std::unique_ptr<Message> report = awaitControlResponse(
        CONTROL_VERSION_REPORT, VERSION_REPORT_LENGTH, std::chrono::steady_clock::now() + VERSION_WAIT);
    if (report == nullptr) {
        return false;
    }
    const std::vector<std::uint8_t>& bytes = report->data();
    // Skips the kind byte: a report of 04 v0 v1 v2 v3 v4 yields v0 to v4, and further bytes are
    // ignored.
    p_version.assign(bytes.begin() + 1, bytes.begin() + VERSION_REPORT_LENGTH);
    return true;
}

// With 04, 02, 02 queued and kind 02 wanted, the first 02 is returned, while the 04 and the second
// 02 stay queued. Returns null when nothing fits.
std::unique_ptr<Message> Device::takeControlResponse(std::uint8_t p_kind, std::size_t p_minimumSize) {
    std::unique_ptr<Message> found;
    // One pass over what is queued now; what is not taken goes back in its order.
    for (std::size_t left = m_controlResponses.messageCount(); left > 0; --left) {
        std::unique_ptr<Message> response = m_controlResponses.removeMessage();
        if (response == nullptr) {
            break;
        }
        const std::vector<std::uint8_t>& bytes = response->data();
        if (found == nullptr && !bytes.empty() && bytes[0] == p_kind) {
            if (bytes.size() >= p_minimumSize) {
                found = std::move(response);
            }
            // A shorter answer of this kind carries nothing usable and is dropped.
            continue;
        }
        m_controlResponses.requeueMessage(std::move(response));
    }
    return found;
}

std::unique_ptr<Message> Device::awaitControlResponse(std::uint8_t p_kind, std::size_t p_minimumSize,
                                                      std::chrono::steady_clock::time_point p_deadline) {
    const bool receiving = isReceivingThread();
    for (;;) {
        // The count is read before the queue is searched. A response that arrives between the
        // search and the wait changes the count, so the wait ends at once instead of missing it.
        const std::uint64_t seen = m_controlArrivals.load();
        if (std::unique_ptr<Message> response = takeControlResponse(p_kind, p_minimumSize)) {
            return response;
        }
        if (receiving) {
            // Nobody else reads the line while this thread waits here, so the wait reads it itself
            // until a control response arrives.
            bool arrived = false;
            while (!arrived) {
                if (m_closing.load() || std::chrono::steady_clock::now() >= p_deadline) {
                    return nullptr;
                }
                // A response of any kind ends this inner loop; the outer loop then searches the
                // queue and resumes reading if the kind was not the wanted one.
                arrived = pumpReceiver();
            }
        } else if (!m_controlSignal.waitUntil(
                       p_deadline, [&] { return m_closing.load() || m_controlArrivals.load() != seen; }) ||
                   m_closing.load()) {
            return nullptr;
        }
    }
}

void Device::addControlResponse(std::unique_ptr<Message> p_response) {
    // The response is queued before the count goes up, so a waiter that sees the new count also
    // finds the message. Waiters compare the count rather than the queue length because responses
    // put back for others keep the queue from being empty.
    m_controlResponses.addMessage(std::move(p_response));
    ++m_controlArrivals;
    m_controlSignal.notify();
}

// --- writer support -----------------------------------------------------------------------------

bool Device::waitForWork() {
    m_writerSignal.wait([this] {
        return m_closing.load() || m_controlRequests.messageCount() > 0 || m_transmitQueue.messageCount() > 0;
    });
    // Closing wins over queued work: the writer is told to stop even if messages remain, which is
    // why close waits for the idle request before it sets the flag.
    return !m_closing.load();
}

std::unique_ptr<Message> Device::nextOutgoing() {
    // Control requests overtake client traffic.
    if (std::unique_ptr<Message> request = m_controlRequests.removeMessage()) {
        return request;
    }
    // May be null, for instance when a clear emptied the queue after waitForWork had returned, so
    // the caller must expect that.
    return m_transmitQueue.removeMessage();
}

void Device::markIdleWritten() {
    m_idleWritten = true;
    m_writerSignal.notify();
}

// --- closing ------------------------------------------------------------------------------------

void Device::close() {
    {
        const std::lock_guard<std::mutex> lock(g_deviceStateLock);
        // The test and the setting of the flag happen under one lock, so of two concurrent calls
        // only one closes the device and the other throws.
        if (m_closing.load()) {
            throw Exception(__FILE__, __LINE__, "The device was already closed.", ERR_CLIENT_DISCONNECTED);
        }
        // Pending requests and client messages are removed so that the idle request does not queue
        // behind them. Blocking sends whose messages are removed end here with
        // ERR_MESSAGE_NOT_SENT.
        m_controlRequests.clear();
        clearTransmitQueue();
        // Reset before the request is queued; done afterwards, it could wipe out the writer's mark
        // and make close wait the full 100 ms.
        m_idleWritten = false;
        sendModeRequest(IDLE_MODE);
        // The writer still runs: let it send the idle request before it is told to stop.
        m_writerSignal.waitUntil(std::chrono::steady_clock::now() + IDLE_REQUEST_WAIT,
                                 [this] { return m_idleWritten.load() || !m_writerRunning.load(); });
        m_closing = true;
    }
    // The flag must be set by now, because a woken waiter tests it and would otherwise go back to
    // sleep.
    wakeAll();
    waitForCallsToLeave();
    stopThreads();
}

void Device::wakeAll() {
    m_clientSignal.notify();
    m_writerSignal.notify();
    m_controlSignal.notify();
    m_callSignal.notify();
    // Taking the lock keeps the notification from falling between a sender's test of its condition
    // and its going to sleep, where it would be missed.
    const std::lock_guard<std::mutex> lock(m_resultMutex);
    m_resultChanged.notify_all();
}

void Device::waitForCallsToLeave() {
    // The last call to leave raises this signal from the CallScope destructor.
    m_callSignal.wait([this] { return m_readsInProgress.load() == 0 && m_sendsInProgress.load() == 0; });
}

// The base class starts no threads, so there is nothing to stop; a subclass with threads must join
// them here.
void Device::stopThreads() {}

void Device::drainReceiver() {}

// With false, awaitControlResponse sleeps on m_controlSignal and relies on another thread to call
// addControlResponse.
bool Device::isReceivingThread() const {
    return false;
}

// An override must return true only when a control response was queued, since that sends
// awaitControlResponse back to search the queue.
bool Device::pumpReceiver() {
    return false;
}

} // namespace velkorrp
