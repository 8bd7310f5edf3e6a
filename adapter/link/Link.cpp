#include "adapter/link/Link.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/framers/CableIdentifier.h"
#include "adapter/framers/J1939Framer.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/link/LinkFrame.h"

#include <system_error>
#include <utility>

namespace velkorrp {

namespace {

// How long the writer sleeps when nothing is due: any work wakes it through its signal first.
constexpr std::chrono::hours WRITER_IDLE_WAIT{1};

} // namespace

std::unique_ptr<platform::SerialLine> openSystemLine(const std::string& p_portName) {
    return platform::SerialLine::open(p_portName).line;
}

Link::Link(std::unique_ptr<platform::SerialLine> p_line, std::string p_portName, LineOpener p_opener,
           const Ends& p_ends, std::int32_t p_linkMode, std::size_t p_heldCapacity,
           std::unique_ptr<J1939Network> p_network)
    : m_ends(p_ends), m_portName(std::move(p_portName)), m_opener(std::move(p_opener)), m_linkMode(p_linkMode),
      m_control(p_ends.writerSignal), m_line(std::move(p_line)),
      m_switch(p_ends.framer, p_linkMode, p_heldCapacity), m_network(std::move(p_network)) {
    m_payload.reserve(LinkFrame::MAX_PAYLOAD_LENGTH);
    try {
        m_reader = std::thread([this] { runThread(&Link::readerLoop, m_readerParking); });
        m_writer = std::thread([this] { runThread(&Link::writerLoop, m_writerParking); });
    } catch (const std::system_error&) {
        stop();
        throw AdapterError{ERR_THREADS_NOT_CREATED, "The read and write threads could not be created."};
    }
}

Link::~Link() {
    stop();
}

void Link::stop() {
    m_control.stop();
    if (m_network != nullptr) {
        m_network->stop();
    }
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

// --- reader -------------------------------------------------------------------------------------

void Link::readerLoop() {
    m_lastHeard = Clock::now();
    while (!m_control.stopped()) {
        if (m_lineLost) {
            m_control.waitForStop(nextDeadline());
        } else if (const std::shared_ptr<platform::SerialLine> current = line()) {
            const platform::SerialLine::ReadResult got = current->read(m_input, nextDeadline());
            if (got.status == platform::SerialLine::ReadStatus::Data) {
                m_lastHeard = Clock::now();
                takeBytes(std::span<const std::uint8_t>(m_input).first(got.count));
                deliver();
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
    deliver();
    if (m_switch.running() || now < m_lastHeard + KEEP_ALIVE || m_control.stopped()) {
        return;
    }
    // About a second without a byte from the cable: re-arm a cable that may have lost its mode, or,
    // with the line gone, look whether the port is back.
    m_lastHeard = now;
    if (!m_lineLost || reopen()) {
        m_control.requestMode(m_linkMode);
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
    std::unique_ptr<platform::SerialLine> opened = m_opener(m_portName);
    if (opened == nullptr) {
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_lineMutex);
        m_line = std::move(opened);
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
        // What came before an answer of the cable reaches the client before a waiter hears the answer.
        deliver();
        if (const std::optional<std::uint8_t> mode = m_control.received(p_frame.payload)) {
            m_switch.acknowledged(*mode, Clock::now());
            flushSwitch();
        }
        return;
    }
    if (p_frame.type != m_ends.framer.frameType()) {
        return;
    }
    try {
        const Clock::time_point now = Clock::now();
        if (m_network != nullptr && p_frame.payload.size() >= CABLE_PAYLOAD_SIZE) {
            const std::span<const std::uint8_t> payload(p_frame.payload);
            const std::size_t count = std::min<std::size_t>(payload[CABLE_HEADER_SIZE - 1], CABLE_MAX_DATA);
            const j1939::Frame frame =
                j1939::Frame::fromIdentifier(readCableIdentifier(payload), payload.subspan(CABLE_HEADER_SIZE, count));
            J1939Network::FromBus got = m_network->fromBus(frame, now);
            for (const j1939::Message& whole : got.whole) {
                auto message = std::make_unique<Message>(p_frame.type);
                if (J1939Framer::decodeWhole(whole, m_ends.filters, *message)) {
                    m_switch.arrived(std::move(message), LinkAction::None, now);
                }
            }
            flushSwitch();
            finished(got.finished);
            if (got.framesToSend) {
                m_ends.writerSignal.notify();
            }
            if (got.taken) {
                return;
            }
        }
        auto message = std::make_unique<Message>(p_frame.type);
        const Decoded decoded = m_ends.framer.decode(p_frame.payload, m_ends.filters, *message);
        if (decoded.deliver) {
            m_switch.arrived(std::move(message), decoded.action, now);
            flushSwitch();
        }
    } catch (...) {
        // A message that cannot be built or held is dropped; the reader goes on.
    }
}

void Link::flushSwitch() {
    while (std::unique_ptr<Message> message = m_switch.takeReleased()) {
        try {
            m_ready.push_back(std::move(message));
        } catch (...) {
            // A message that cannot be held is dropped; the reader goes on.
        }
    }
    if (const std::optional<std::int32_t> mode = m_switch.takeModeRequest()) {
        m_control.requestMode(*mode);
    }
}

void Link::deliver() {
    if (m_ready.empty()) {
        return;
    }
    try {
        m_ends.listener.received(m_ready);
    } catch (...) {
        // Messages that cannot be queued are dropped; the reader goes on.
    }
    m_ready.clear();
}

// --- writer -------------------------------------------------------------------------------------

void Link::writerLoop() {
    for (;;) {
        // Besides its signal the writer wakes when the network has something due: a transfer's next
        // packet, a claim's wait, a transport's timeout.
        const std::optional<Clock::time_point> due = m_network != nullptr ? m_network->deadline() : std::nullopt;
        m_ends.writerSignal.waitUntil(due ? *due : Clock::now() + WRITER_IDLE_WAIT, [this] {
            return m_control.stopped() || m_control.hasRequest() || m_ends.transmitQueue.messageCount() > 0 ||
                   (m_network != nullptr && m_network->hasFrame());
        });
        if (m_control.stopped()) {
            return;
        }
        writeNext();
    }
}

void Link::writeNext() {
    if (m_network != nullptr) {
        J1939Network::Finished ended = m_network->tick(Clock::now());
        finished(ended);
    }
    // Control requests overtake everything.
    if (std::optional<std::vector<std::uint8_t>> request = m_control.take()) {
        writeFrame(CONTROL_FRAME, *request);
        m_control.written(*request);
        return;
    }
    // The network's frames and the client's messages take turns, so that neither holds up the other.
    const bool clientWaiting = m_ends.transmitQueue.messageCount() > 0;
    if (m_network != nullptr && (!m_networkWroteLast || !clientWaiting)) {
        if (const std::optional<j1939::Frame> frame = m_network->takeFrame()) {
            m_payload.clear();
            writeCablePayload(frame->identifier(), frame->data(), m_payload);
            writeFrame(CABLE_FRAME, m_payload);
            m_networkWroteLast = true;
            return;
        }
    }
    m_networkWroteLast = false;
    if (std::unique_ptr<Message> message = m_ends.transmitQueue.removeMessage()) {
        transmit(std::move(message));
    }
}

void Link::finished(J1939Network::Finished& p_finished) {
    for (auto& [message, sent] : p_finished) {
        m_ends.listener.sent(std::move(message), sent ? SendResult::Sent : SendResult::TransportFailed);
    }
}

void Link::transmit(std::unique_ptr<Message> p_message) {
    if (m_network != nullptr) {
        if (const std::optional<J1939Framer::Transport> transport = J1939Framer::transportOf(*p_message)) {
            // Its frames go out from the network, in turn with other traffic; the message comes back
            // when the transfer ends.
            if (!m_network->startTransfer(transport->whole, transport->broadcast, p_message, Clock::now())) {
                m_ends.listener.sent(std::move(p_message), SendResult::Unframeable);
            }
            return;
        }
    }
    Framer& framer = m_ends.framer;
    const auto type = static_cast<std::uint8_t>(p_message->type());
    m_payload.clear();
    SendResult result = framer.encode(*p_message, m_payload) ? writeFrame(type, m_payload) : SendResult::Unframeable;
    if (result == SendResult::Sent) {
        m_payload.clear();
        if (framer.followUp(*p_message, m_payload)) {
            result = writeFrame(type, m_payload);
        }
    }
    m_ends.listener.sent(std::move(p_message), result);
}

SendResult Link::writeFrame(std::uint8_t p_type, const std::vector<std::uint8_t>& p_payload) {
    const std::vector<std::uint8_t> frame = LinkFrame::buildFrame(p_type, p_payload);
    if (frame.empty()) {
        return SendResult::Unframeable;
    }
    const std::shared_ptr<platform::SerialLine> current = line();
    if (current == nullptr || current->write(frame, WRITE_TIMEOUT) != frame.size()) {
        return SendResult::LineDown;
    }
    return SendResult::Sent;
}

} // namespace velkorrp
