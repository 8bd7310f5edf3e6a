/*
 * Moves bytes between the serial port and the device's message queues on two threads. On the
 * reader, fillInput refills m_input, pushNextByte feeds it to the assembler byte by byte, and
 * finished frames go through dispatchFrame and deliverData. pumpReceiver and drainReceiver advance
 * the same m_input cursor, so no byte is skipped or taken twice when they read in place of
 * readerLoop. On the writer, transmit encodes a message and writeFrame reduces the port's outcome
 * to a result code. Both threads have to be joined before the members they use are destroyed.
 */
#include "adapter/SerialDevice.h"

#include "VelkorRP.h"
#include "adapter/LinkFrame.h"
#include "errors/Exception.h"

#include <system_error>
#include <utility>

namespace velkorrp {

namespace {

std::unique_ptr<SerialPort> openPort(const DeviceInformation& p_deviceInfo) {
    try {
        auto port = std::make_unique<SerialPort>(p_deviceInfo.parameterString(0), SerialDevice::BAUD_RATE);
        // A newly opened port has no read timeout and would wait until all 256 requested bytes had
        // arrived; with one, a read returns as soon as it has some.
        port->setReadTimeout(SerialDevice::READ_TIMEOUT_MS);
        port->setWriteTimeout(SerialDevice::WRITE_TIMEOUT_MS, 0);
        return port;
    } catch (...) {
        throw Exception(__FILE__, __LINE__, "The COM port could not be opened.", ERR_COM_PORT_NOT_OPENED);
    }
}

} // namespace

SerialDevice::SerialDevice(const DeviceInformation& p_deviceInfo, const ProtocolInformation& p_protocolInfo,
                           void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize,
                           bool p_packetizing)
    : Device(p_deviceInfo, p_protocolInfo, p_windowHandle, p_txSize, p_rxSize, p_packetizing),
      m_port(openPort(p_deviceInfo)) {
    m_decoding.reserve(LinkFrame::MAX_PAYLOAD_LENGTH);
    m_payload.reserve(LinkFrame::MAX_PAYLOAD_LENGTH);
    try {
        // Raised before the thread starts, because readerLoop lowers it on exit and a later store
        // could overwrite that.
        m_readerRunning = true;
        m_reader = std::thread([this] { readerLoop(); });
        m_writerRunning = true;
        m_writer = std::thread([this] { writerLoop(); });
    } catch (const std::system_error&) {
        // Whichever thread failed to start, the writer is not running. A reader that did start
        // lowers its own flag when its loop ends, so that flag is lowered here only without one.
        m_writerRunning = false;
        if (!m_reader.joinable()) {
            m_readerRunning = false;
        }
        // The destructor does not run for a constructor that throws, and destroying a thread
        // object that is still joinable ends the process.
        stopThreads();
        throw Exception(__FILE__, __LINE__, "The read and write threads could not be created.",
                        ERR_THREADS_NOT_CREATED);
    }
}

SerialDevice::~SerialDevice() {
    // This has to happen here: once ~Device runs, a virtual call no longer reaches this class's
    // override.
    stopThreads();
    // m_port closes after both threads have ended.
}

void SerialDevice::stopThreads() {
    m_closing = true;
    wakeAll();
    if (m_reader.joinable()) {
        m_reader.join();
    }
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

bool SerialDevice::isReceivingThread() const {
    return std::this_thread::get_id() == m_readerId.load();
}

// --- reader -------------------------------------------------------------------------------------

void SerialDevice::readerLoop() {
    m_readerId = std::this_thread::get_id();
    while (!closing()) {
        if (m_inputNext == m_inputLength) {
            fillInput();
            continue;
        }
        if (pushNextByte()) {
            dispatchFrame(m_assembler.frame());
            deliverParked();
        }
    }
    // A default id matches no running thread, so isReceivingThread answers false from here on.
    m_readerId = std::thread::id{};
    m_readerRunning = false;
}

bool SerialDevice::fillInput() {
    std::int32_t count = 0;
    try {
        count = m_port->read(m_input.data(), static_cast<std::uint32_t>(m_input.size()));
    } catch (...) {
        count = 0; // a failed read is one that returned nothing
    }
    // The buffer starts over, so callers come here only when m_inputNext has reached
    // m_inputLength; unread bytes would be lost otherwise.
    m_inputNext = 0;
    m_inputLength = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (m_inputLength > 0) {
        m_silentReads = 0;
        return true;
    }
    if (++m_silentReads >= SILENT_READS_BEFORE_KEEP_ALIVE && !closing()) {
        // About a second without a byte: re-arm a cable that may have lost its mode.
        m_silentReads = 0;
        resendMode();
    }
    return false;
}

bool SerialDevice::pushNextByte() {
    // The cursor moves on before the frame is handled, so a decode that reads the line continues
    // with the byte after it. Needs m_inputNext < m_inputLength.
    return m_assembler.push(m_input[m_inputNext++]);
}

void SerialDevice::dispatchFrame(const Frame& p_frame) {
    if (p_frame.type == LinkFrame::CONTROL_FRAME_TYPE) {
        try {
            addControlResponse(std::make_unique<Message>(CONTROL_FRAME_TYPE, p_frame.payload));
        } catch (...) {
            // A response that cannot be queued is lost; the reader goes on.
        }
        return;
    }
    // A decode may read the line again (a high-speed switch), which replaces the assembler's frame.
    m_decoding.assign(p_frame.payload.begin(), p_frame.payload.end());
    deliverData(p_frame.type, m_decoding);
}

void SerialDevice::deliverData(std::uint8_t p_type, std::span<const std::uint8_t> p_payload) {
    Protocol& framer = protocol();
    if (!framer.isType(p_type)) {
        return;
    }
    try {
        auto message = std::make_unique<Message>(p_type);
        if (!framer.decode(p_payload, *message)) {
            return;
        }
        message->stampTime();
        if (m_echo.load()) {
            message->setEchoByte(0);
        }
        m_receiveQueue.addMessage(std::move(message));
    } catch (...) {
        // A message that cannot be built or queued is dropped; the reader goes on.
    }
}

void SerialDevice::deliverParked() {
    while (!m_parked.empty() && !closing()) {
        // Taken off the queue before it is decoded, because that decode may park further frames;
        // they join the end and this same loop delivers them.
        Frame frame = std::move(m_parked.front());
        m_parked.pop_front();
        deliverData(frame.type, frame.payload);
    }
}

bool SerialDevice::pumpReceiver() {
    // One call fills the buffer at most once, so false can also mean that only data or part of a
    // frame came.
    if (m_inputNext == m_inputLength && !fillInput()) {
        return false;
    }
    bool controlArrived = false;
    // Stops right after the first control frame and leaves the rest for the next reader: if that
    // frame ends at byte 12 of 40, m_inputNext is 12 and 28 bytes remain.
    while (m_inputNext < m_inputLength && !controlArrived) {
        if (!pushNextByte()) {
            continue;
        }
        const Frame& frame = m_assembler.frame();
        if (frame.type == LinkFrame::CONTROL_FRAME_TYPE) {
            dispatchFrame(frame);
            controlArrived = true;
        } else {
            m_parked.push_back(frame);
        }
    }
    return controlArrived;
}

void SerialDevice::drainReceiver() {
    if (m_draining) {
        return;
    }
    m_draining = true;
    // Until a read finds the line empty (it waits at most the read timeout for that).
    while (!closing() && (m_inputNext < m_inputLength || fillInput())) {
        while (m_inputNext < m_inputLength) {
            if (!pushNextByte()) {
                continue;
            }
            const Frame& frame = m_assembler.frame();
            if (frame.type == LinkFrame::CONTROL_FRAME_TYPE) {
                // Unlike pumpReceiver, this goes on past a control frame until the line is empty.
                dispatchFrame(frame);
            } else {
                m_parked.push_back(frame);
            }
        }
    }
    m_draining = false;
}

// --- writer -------------------------------------------------------------------------------------

void SerialDevice::writerLoop() {
    while (waitForWork()) {
        if (std::unique_ptr<Message> message = nextOutgoing()) {
            transmit(std::move(message));
        }
    }
    m_writerRunning = false;
}

void SerialDevice::transmit(std::unique_ptr<Message> p_message) {
    const std::int32_t type = p_message->type();
    const bool control = type == CONTROL_FRAME_TYPE;
    std::int16_t result = 0;
    m_payload.clear();
    if (control) {
        p_message->copyDataTo(m_payload);
        result = writeFrame(type, m_payload);
        const std::vector<std::uint8_t>& bytes = p_message->data();
        if (bytes.size() == 2 && bytes[0] == CONTROL_SET_MODE && bytes[1] == 0) {
            markIdleWritten();
        }
    } else {
        result =
            protocol().encode(*p_message, m_payload) ? writeFrame(type, m_payload) : ERR_MESSAGE_TOO_LONG;
        if (result == 0) {
            m_payload.clear();
            if (protocol().followUp(*p_message, m_payload)) {
                // The second frame's result replaces the first's, so a message counts as sent, and
                // is echoed, only if both were written.
                result = writeFrame(type, m_payload);
            }
        }
    }
    // Stored before the echo is made, because prepareEcho changes the message and the queue then
    // takes ownership of it.
    storeSendResult(*p_message, result);
    if (result == 0 && !control && m_echo.load()) {
        try {
            protocol().prepareEcho(*p_message);
            m_receiveQueue.addMessage(std::move(p_message));
        } catch (...) {
            // An echo that cannot be queued is dropped.
        }
    }
}

std::int16_t SerialDevice::writeFrame(std::int32_t p_type, const std::vector<std::uint8_t>& p_payload) {
    const std::vector<std::uint8_t> frame =
        LinkFrame::buildFrame(static_cast<std::uint8_t>(p_type), p_payload);
    if (frame.empty()) {
        return ERR_MESSAGE_TOO_LONG;
    }
    try {
        const std::int32_t written = m_port->write(frame.data(), static_cast<std::uint32_t>(frame.size()));
        // The port returns a short count on a timeout or hang-up: 12 bytes taken of a 20-byte
        // frame give 142, and the rest is not retried.
        return written == static_cast<std::int32_t>(frame.size()) ? std::int16_t{0}
                                                                  : std::int16_t{ERR_HARDWARE_NOT_RESPONDING};
    } catch (...) {
        // An exception that left the writer thread would end the process, so it becomes a result
        // code.
        return ERR_HARDWARE_NOT_RESPONDING;
    }
}

} // namespace velkorrp
