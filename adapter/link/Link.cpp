#include "adapter/link/Link.h"

#include "VelkorRP.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/link/LinkFrame.h"
#include "errors/Exception.h"

#include <system_error>
#include <utility>

namespace velkorrp {

namespace {

constexpr std::uint8_t CONTROL_SET_MODE = 0x00;
constexpr std::uint8_t CONTROL_MODE_ACK = 0x02;
constexpr std::uint8_t CONTROL_VERSION_REQUEST = 0x03;
constexpr std::uint8_t CONTROL_VERSION_REPORT = 0x04;
constexpr std::size_t MODE_ACK_LENGTH = 2;
constexpr std::size_t VERSION_REPORT_LENGTH = 1 + std::tuple_size_v<Link::Version>;
constexpr std::uint8_t IDLE_MODE = 0;

std::vector<std::uint8_t> modeRequest(std::int32_t p_mode) {
    return {CONTROL_SET_MODE, static_cast<std::uint8_t>(p_mode)};
}

bool isIdleRequest(const std::vector<std::uint8_t>& p_request) {
    return p_request == std::vector<std::uint8_t>{CONTROL_SET_MODE, IDLE_MODE};
}

} // namespace

Link::Link(std::unique_ptr<platform::SerialLine> p_line, std::string p_portName, const Ends& p_ends,
           std::int32_t p_linkMode, std::size_t p_heldCapacity)
    : m_ends(p_ends), m_portName(std::move(p_portName)), m_linkMode(p_linkMode), m_line(std::move(p_line)),
      m_switch(p_ends.framer, p_linkMode, p_heldCapacity) {
    m_payload.reserve(LinkFrame::MAX_PAYLOAD_LENGTH);
    try {
        m_reader = std::thread([this] { runThread(&Link::readerLoop, m_readerParking); });
        m_writer = std::thread([this] { runThread(&Link::writerLoop, m_writerParking); });
    } catch (const std::system_error&) {
        stop();
        throw Exception(__FILE__, __LINE__, "The read and write threads could not be created.",
                        ERR_THREADS_NOT_CREATED);
    }
}

Link::~Link() {
    stop();
}

void Link::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_controlMutex);
        m_stopping = true;
        m_stop = true;
    }
    m_controlChanged.notify_all();
    m_ends.writerSignal.notify();
    if (const std::shared_ptr<platform::SerialLine> current = line()) {
        current->wake();
    }
    endThread(m_reader, m_readerParking);
    endThread(m_writer, m_writerParking);
    // Both threads are gone: the port is released now, not when the last reference to the client goes.
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    m_line.reset();
}

void Link::runThread(void (Link::*p_loop)(), platform::ThreadParking& p_parking) {
    p_parking.begin();
    (this->*p_loop)();
    if (platform::unloadingUnderLoaderLock()) {
        p_parking.park();
    }
}

void Link::endThread(std::thread& p_thread, platform::ThreadParking& p_parking) {
    if (platform::unloadingUnderLoaderLock()) {
        p_parking.abandon(p_thread);
    } else if (p_thread.joinable()) {
        p_thread.join();
    }
}

std::shared_ptr<platform::SerialLine> Link::line() const {
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    return m_line;
}

// --- control channel ----------------------------------------------------------------------------

void Link::queueControl(std::vector<std::uint8_t> p_request) {
    {
        const std::lock_guard<std::mutex> lock(m_controlMutex);
        // After the idle request nothing may wake the cable again (a keep-alive, a switch).
        if (m_stopping || m_leaving) {
            return;
        }
        m_controlRequests.push_back(std::move(p_request));
    }
    m_ends.writerSignal.notify();
}

std::uint64_t Link::modeAcks() const {
    const std::lock_guard<std::mutex> lock(m_controlMutex);
    return m_modeAcks;
}

void Link::requestMode(std::int32_t p_mode) {
    queueControl(modeRequest(p_mode));
}

bool Link::awaitModeAck(std::uint64_t p_seen, std::uint8_t p_mode, Clock::time_point p_deadline) {
    std::unique_lock<std::mutex> lock(m_controlMutex);
    return m_controlChanged.wait_until(lock, p_deadline, [&] {
        return m_stopping || m_modeAckedAt[p_mode] > p_seen;
    }) && m_modeAckedAt[p_mode] > p_seen;
}

std::uint64_t Link::versionReports() const {
    const std::lock_guard<std::mutex> lock(m_controlMutex);
    return m_versionReports;
}

void Link::requestVersion() {
    queueControl({CONTROL_VERSION_REQUEST});
}

std::optional<Link::Version> Link::awaitVersion(std::uint64_t p_seen, Clock::time_point p_deadline) {
    std::unique_lock<std::mutex> lock(m_controlMutex);
    m_controlChanged.wait_until(lock, p_deadline, [&] { return m_stopping || m_versionReports > p_seen; });
    if (m_versionReports > p_seen) {
        return m_lastVersion;
    }
    return std::nullopt;
}

void Link::sendIdle(std::chrono::milliseconds p_wait) {
    {
        const std::lock_guard<std::mutex> lock(m_controlMutex);
        m_controlRequests.clear();
        m_controlRequests.push_back(modeRequest(IDLE_MODE));
        m_idlePending = true;
        m_leaving = true;
    }
    m_ends.writerSignal.notify();
    std::unique_lock<std::mutex> lock(m_controlMutex);
    m_controlChanged.wait_for(lock, p_wait, [this] { return m_stopping || !m_idlePending; });
}

// --- reader -------------------------------------------------------------------------------------

void Link::readerLoop() {
    m_lastHeard = Clock::now();
    while (!m_stop.load()) {
        if (m_lineLost) {
            std::unique_lock<std::mutex> lock(m_controlMutex);
            m_controlChanged.wait_until(lock, nextDeadline(), [this] { return m_stopping; });
        } else if (const std::shared_ptr<platform::SerialLine> current = line()) {
            const platform::SerialLine::ReadResult got = current->read(m_input, nextDeadline());
            if (got.status == platform::SerialLine::ReadStatus::Data) {
                m_lastHeard = Clock::now();
                takeBytes(std::span<const std::uint8_t>(m_input).first(got.count));
            } else if (got.status == platform::SerialLine::ReadStatus::HungUp) {
                lineLost();
            }
        }
        onDeadlines();
    }
}

Link::Clock::time_point Link::nextDeadline() const {
    // While a switch runs its own steps come first and the keep-alive waits for it.
    if (const std::optional<Clock::time_point> step = m_switch.deadline()) {
        return *step;
    }
    return m_lastHeard + KEEP_ALIVE;
}

void Link::onDeadlines() {
    const Clock::time_point now = Clock::now();
    m_switch.tick(now);
    flushSwitch();
    if (m_switch.running() || now < m_lastHeard + KEEP_ALIVE || m_stop.load()) {
        return;
    }
    // About a second without a byte from the cable: re-arm a cable that may have lost its mode, or,
    // with the line gone, look whether the port is back.
    m_lastHeard = now;
    if (!m_lineLost || reopen()) {
        requestMode(m_linkMode);
    }
}

void Link::lineLost() {
    m_lineLost = true;
    m_assembler.reset();
    // Writes fail at once from now on, and the port is free for whoever plugs in.
    const std::lock_guard<std::mutex> lock(m_lineMutex);
    m_line.reset();
}

bool Link::reopen() {
    platform::SerialLine::OpenResult opened = platform::SerialLine::open(m_portName);
    if (opened.line == nullptr) {
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_lineMutex);
        m_line = std::move(opened.line);
    }
    m_lineLost = false;
    return true;
}

void Link::takeBytes(std::span<const std::uint8_t> p_bytes) {
    for (const std::uint8_t byte : p_bytes) {
        if (m_assembler.push(byte)) {
            dispatch(m_assembler.frame());
        }
    }
}

void Link::dispatch(const Frame& p_frame) {
    if (p_frame.type == CONTROL_FRAME) {
        handleControl(p_frame.payload);
        return;
    }
    if (p_frame.type != m_ends.framer.frameType()) {
        return;
    }
    try {
        auto message = std::make_unique<Message>(p_frame.type);
        const Decoded decoded = m_ends.framer.decode(p_frame.payload, m_ends.filters, *message);
        if (decoded.deliver) {
            m_switch.arrived(std::move(message), decoded.action, Clock::now());
            flushSwitch();
        }
    } catch (...) {
        // A message that cannot be built or held is dropped; the reader goes on.
    }
}

void Link::handleControl(const std::vector<std::uint8_t>& p_payload) {
    if (p_payload.size() >= MODE_ACK_LENGTH && p_payload[0] == CONTROL_MODE_ACK) {
        {
            const std::lock_guard<std::mutex> lock(m_controlMutex);
            ++m_modeAcks;
            m_modeAckedAt[p_payload[1]] = m_modeAcks;
        }
        m_controlChanged.notify_all();
        m_switch.acknowledged(p_payload[1], Clock::now());
        flushSwitch();
    } else if (p_payload.size() >= VERSION_REPORT_LENGTH && p_payload[0] == CONTROL_VERSION_REPORT) {
        {
            const std::lock_guard<std::mutex> lock(m_controlMutex);
            ++m_versionReports;
            std::copy(p_payload.begin() + 1, p_payload.begin() + VERSION_REPORT_LENGTH, m_lastVersion.begin());
        }
        m_controlChanged.notify_all();
    }
    // Anything else, a shorter answer among it, carries nothing usable.
}

void Link::flushSwitch() {
    while (std::unique_ptr<Message> message = m_switch.takeReleased()) {
        try {
            m_ends.listener.received(std::move(message));
        } catch (...) {
            // A message that cannot be queued is dropped; the reader goes on.
        }
    }
    if (const std::optional<std::int32_t> mode = m_switch.takeModeRequest()) {
        requestMode(*mode);
    }
}

// --- writer -------------------------------------------------------------------------------------

bool Link::hasControlRequest() const {
    const std::lock_guard<std::mutex> lock(m_controlMutex);
    return !m_controlRequests.empty();
}

std::optional<std::vector<std::uint8_t>> Link::takeControlRequest() {
    const std::lock_guard<std::mutex> lock(m_controlMutex);
    if (m_controlRequests.empty()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> request = std::move(m_controlRequests.front());
    m_controlRequests.pop_front();
    return request;
}

void Link::writerLoop() {
    for (;;) {
        m_ends.writerSignal.wait([this] {
            return m_stop.load() || hasControlRequest() || m_ends.transmitQueue.messageCount() > 0;
        });
        if (m_stop.load()) {
            return;
        }
        // Control requests overtake client traffic.
        if (std::optional<std::vector<std::uint8_t>> request = takeControlRequest()) {
            writeFrame(CONTROL_FRAME, *request);
            if (isIdleRequest(*request)) {
                {
                    const std::lock_guard<std::mutex> lock(m_controlMutex);
                    m_idlePending = false;
                }
                m_controlChanged.notify_all();
            }
        } else if (std::unique_ptr<Message> message = m_ends.transmitQueue.removeMessage()) {
            transmit(std::move(message));
        }
    }
}

void Link::transmit(std::unique_ptr<Message> p_message) {
    Framer& framer = m_ends.framer;
    const auto type = static_cast<std::uint8_t>(p_message->type());
    m_payload.clear();
    std::int16_t result = framer.encode(*p_message, m_payload) ? writeFrame(type, m_payload)
                                                               : std::int16_t{ERR_MESSAGE_TOO_LONG};
    if (result == 0) {
        m_payload.clear();
        if (framer.followUp(*p_message, m_payload)) {
            result = writeFrame(type, m_payload);
        }
    }
    m_ends.listener.sent(std::move(p_message), result);
}

std::int16_t Link::writeFrame(std::uint8_t p_type, const std::vector<std::uint8_t>& p_payload) {
    const std::vector<std::uint8_t> frame = LinkFrame::buildFrame(p_type, p_payload);
    if (frame.empty()) {
        return ERR_MESSAGE_TOO_LONG;
    }
    const std::shared_ptr<platform::SerialLine> current = line();
    if (current == nullptr || current->write(frame, WRITE_TIMEOUT) != frame.size()) {
        return ERR_HARDWARE_NOT_RESPONDING;
    }
    return 0;
}

} // namespace velkorrp
