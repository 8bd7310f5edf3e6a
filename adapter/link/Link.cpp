#include "adapter/link/Link.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/framers/filters/FilterSet.h"
#include "adapter/link/LinkFrame.h"
#include "adapter/pipeline/DebugLog.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velkorrp {

namespace {

// How long the writer sleeps when nothing is due: any work wakes it through its signal first.
constexpr std::chrono::hours WRITER_IDLE_WAIT{1};

// A message on its way through the high-speed switch: it is time-stamped when the switch lets it go,
// with the time it arrived.
class ArrivedMessage final : public Message {
public:
    ArrivedMessage(std::int32_t p_type, std::uint32_t p_arrival) : Message(p_type), arrival(p_arrival) {}
    const std::uint32_t arrival;
};

using Ready = std::vector<std::vector<std::unique_ptr<Message>>>;

} // namespace

namespace {

// Plain data, so that a thread that ends leaves nothing to destroy behind.
thread_local OpenFailure g_lastOpenFailure;

} // namespace

std::unique_ptr<platform::SerialLine> openSystemLine(const std::string& p_portName) {
    platform::SerialLine::OpenResult opened = platform::SerialLine::open(p_portName);
    OpenFailure failure;
    const std::size_t length = std::min(opened.reason.size(), failure.reason.size() - 1);
    std::copy_n(opened.reason.begin(), length, failure.reason.begin());
    failure.error = opened.error;
    g_lastOpenFailure = failure;
    return std::move(opened.line);
}

OpenFailure takeOpenFailure() {
    return std::exchange(g_lastOpenFailure, OpenFailure{});
}

Link::Link(std::unique_ptr<platform::SerialLine> p_line, std::string p_portName, LineOpener p_opener,
           QueueSignal& p_writerSignal, std::int32_t p_linkMode, Framer* p_switchFramer, std::size_t p_heldCapacity)
    : m_writerSignal(p_writerSignal), m_portName(std::move(p_portName)), m_opener(std::move(p_opener)),
      m_linkMode(p_linkMode), m_control(p_writerSignal), m_line(std::move(p_line)),
      m_routing(std::make_shared<const Routing>()),
      m_switch(p_switchFramer != nullptr ? std::make_unique<ModeSwitch>(*p_switchFramer, p_linkMode, p_heldCapacity)
                                         : nullptr) {
    m_payload.reserve(LinkFrame::MAX_PAYLOAD_LENGTH);
    m_followUp.reserve(LinkFrame::MAX_PAYLOAD_LENGTH);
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
    m_stopped = true;
    m_control.stop();
    m_writerSignal.notify();
    if (const std::shared_ptr<platform::SerialLine> current = line()) {
        current->wake();
    }
    endThread(m_reader, m_readerParking);
    endThread(m_writer, m_writerParking);
    // Both threads are gone: the port is released now, and the clients are let go.
    {
        const std::lock_guard<std::mutex> lock(m_lineMutex);
        m_line.reset();
    }
    const std::lock_guard<std::mutex> lock(m_routingMutex);
    m_routing = std::make_shared<const Routing>();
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

// --- who the link serves ------------------------------------------------------------------------

std::shared_ptr<const Link::Routing> Link::routing() const {
    const std::lock_guard<std::mutex> lock(m_routingMutex);
    return m_routing;
}

void Link::change(const std::function<void(Routing&)>& p_change) {
    {
        const std::lock_guard<std::mutex> lock(m_routingMutex);
        auto changed = std::make_shared<Routing>(*m_routing);
        p_change(*changed);
        m_routing = std::move(changed);
    }
    m_writerSignal.notify();
}

void Link::addNetwork(Network& p_network, std::uint8_t p_frameType) {
    change([&](Routing& p_routing) { p_routing.networks.push_back({&p_network, p_frameType}); });
}

void Link::attach(Attachment p_attachment) {
    change([&](Routing& p_routing) { p_routing.clients.push_back(std::move(p_attachment)); });
}

void Link::detach(Holder p_holder) {
    change([&](Routing& p_routing) {
        std::erase_if(p_routing.clients, [&](const Attachment& p_client) { return p_client.holder == p_holder; });
    });
}

// --- offering traffic to the clients ------------------------------------------------------------

void Link::offerFrame(const Routing& p_routing, std::uint8_t p_type, std::span<const std::uint8_t> p_payload,
                      const std::vector<const Network*>& p_takenBy, Holder p_origin, std::uint32_t p_stamp,
                      Ready& p_ready, bool p_viaSwitch, Clock::time_point p_now) {
    for (std::size_t i = 0; i < p_routing.clients.size(); ++i) {
        const Attachment& client = p_routing.clients[i];
        Framer& framer = client.endpoint->framer();
        if (client.holder == p_origin || framer.frameType() != p_type ||
            (client.reassembles && std::find(p_takenBy.begin(), p_takenBy.end(), client.network) != p_takenBy.end())) {
            continue;
        }
        if (p_viaSwitch) {
            auto message = std::make_unique<ArrivedMessage>(p_type, p_stamp);
            const Decoded decoded = framer.decode(p_payload, client.endpoint->filters(), *message);
            if (decoded.deliver) {
                m_switch->arrived(std::move(message), decoded.action, p_now);
            }
            continue;
        }
        auto message = std::make_unique<Message>(p_type);
        if (framer.decode(p_payload, client.endpoint->filters(), *message).deliver) {
            message->stampTime(p_stamp);
            p_ready[i].push_back(std::move(message));
        }
    }
}

void Link::offerWhole(const Routing& p_routing, const Network* p_network, const Network::Whole& p_whole,
                      std::uint32_t p_stamp, Ready& p_ready) {
    const std::span<const std::uint8_t> bytes(p_whole.bytes);
    const std::size_t keyOffset = std::min(p_whole.keyOffset, bytes.size());
    const std::span<const std::uint8_t> key =
        bytes.subspan(keyOffset, std::min(p_whole.keySize, bytes.size() - keyOffset));
    for (std::size_t i = 0; i < p_routing.clients.size(); ++i) {
        const Attachment& client = p_routing.clients[i];
        if (client.network != p_network || !client.reassembles || client.holder == p_whole.except ||
            (p_whole.to != NO_HOLDER && client.holder != p_whole.to) ||
            !client.endpoint->filters().passesFilters(key)) {
            continue;
        }
        auto message = std::make_unique<Message>(client.endpoint->framer().frameType(), p_whole.bytes);
        message->stampTime(p_stamp);
        p_ready[i].push_back(std::move(message));
    }
}

void Link::handOver(const Routing& p_routing, Ready& p_ready) {
    for (std::size_t i = 0; i < p_ready.size() && i < p_routing.clients.size(); ++i) {
        if (p_ready[i].empty()) {
            continue;
        }
        try {
            p_routing.clients[i].endpoint->received(p_ready[i]);
        } catch (...) {
            // Messages that cannot be queued are dropped; the thread goes on.
        }
        p_ready[i].clear();
    }
}

// --- reader -------------------------------------------------------------------------------------

void Link::readerLoop() {
    m_lastHeard = Clock::now();
    noteHeard(m_lastHeard);
    refreshRouting();
    while (!stopped()) {
        if (m_lineLost) {
            m_control.waitForStop(nextDeadline());
        } else if (const std::shared_ptr<platform::SerialLine> current = line()) {
            const platform::SerialLine::ReadResult got = current->read(m_input, nextDeadline());
            if (got.status == platform::SerialLine::ReadStatus::Data) {
                m_lastHeard = Clock::now();
                noteHeard(m_lastHeard);
                refreshRouting();
                takeBytes(std::span<const std::uint8_t>(m_input).first(got.count));
                deliver();
            } else if (got.status == platform::SerialLine::ReadStatus::HungUp) {
                lineLost();
            }
        }
        onDeadlines();
    }
}

void Link::refreshRouting() {
    // Only between hand-overs: what is ready belongs to the clients of the routing it was made for.
    m_readerRouting = routing();
    m_ready.resize(m_readerRouting->clients.size());
}

Link::Clock::time_point Link::nextDeadline() const {
    // While a switch runs its own steps come first and the keep-alive waits for it.
    if (m_switch != nullptr) {
        if (const std::optional<Clock::time_point> step = m_switch->deadline()) {
            return *step;
        }
    }
    return m_lastHeard + KEEP_ALIVE;
}

void Link::onDeadlines() {
    const Clock::time_point now = Clock::now();
    refreshRouting();
    if (m_switch != nullptr) {
        m_switch->tick(now);
        flushSwitch();
        deliver();
    }
    if ((m_switch != nullptr && m_switch->running()) || now < m_lastHeard + KEEP_ALIVE || stopped()) {
        return;
    }
    // About a second without a byte from the cable: re-arm a cable that may have lost its mode, or,
    // with the line gone, look whether the port is back.
    m_lastHeard = now;
    if (!m_lineLost) {
        logEvent("nothing heard from the cable for a second: asking again for mode", m_linkMode);
        m_control.requestMode(m_linkMode);
    } else if (reopen()) {
        logEvent("the port is back (the cable was plugged in again): asking for mode", m_linkMode);
        m_control.requestMode(m_linkMode);
    }
}

void Link::logEvent(std::string_view p_text, std::int32_t p_mode) const noexcept {
    if (!g_debugLog.logs(DebugLog::CONNECTIONS)) {
        return;
    }
    try {
        std::string text(p_text);
        if (p_mode >= 0) {
            text += ' ' + std::to_string(p_mode);
        }
        g_debugLog.write("port " + m_portName, text);
    } catch (...) {
        // The log never stops the link.
    }
}

void Link::lineLost() {
    logEvent("the port hung up (the cable or its serial adapter was unplugged)");
    m_lineLost = true;
    m_assembler.reset();
    {
        // Writes fail at once from now on, and the port is free for whoever plugs in.
        const std::lock_guard<std::mutex> lock(m_lineMutex);
        m_line.reset();
    }
    raiseStatus();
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
    raiseStatus();
    return true;
}

Link::Clock::time_point Link::lastHeard() const {
    return Clock::time_point(Clock::duration(m_heardAt.load(std::memory_order_relaxed)));
}

std::optional<Link::Clock::time_point> Link::lastTraffic(std::uint8_t p_frameType) const {
    if (p_frameType >= BUS_FRAME_TYPES) {
        return std::nullopt;
    }
    const Clock::rep at = m_trafficAt[p_frameType].load(std::memory_order_relaxed);
    if (at == 0) {
        return std::nullopt;
    }
    return Clock::time_point(Clock::duration(at));
}

// One store per read or frame on the reader's path; the signal only at a change the status shows.
void Link::noteHeard(Clock::time_point p_now) {
    const Clock::rep before = m_heardAt.exchange(p_now.time_since_epoch().count(), std::memory_order_relaxed);
    if (p_now - Clock::time_point(Clock::duration(before)) >= ANSWER_WINDOW) {
        raiseStatus();
    }
}

void Link::noteTraffic(std::uint8_t p_frameType, Clock::time_point p_now) {
    if (p_frameType >= BUS_FRAME_TYPES) {
        return;
    }
    const Clock::rep before =
        m_trafficAt[p_frameType].exchange(p_now.time_since_epoch().count(), std::memory_order_relaxed);
    if (before == 0 || p_now - Clock::time_point(Clock::duration(before)) >= TRAFFIC_WINDOW) {
        raiseStatus();
    }
}

void Link::raiseStatus() {
    if (QueueSignal* signal = m_statusSignal.load()) {
        signal->notify();
    }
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
        // What came before an answer of the cable reaches the clients before a waiter hears the answer.
        deliver();
        if (const std::optional<std::uint8_t> mode = m_control.received(p_frame.payload)) {
            if (m_switch != nullptr) {
                m_switch->acknowledged(*mode, Clock::now());
                flushSwitch();
            }
        }
        return;
    }
    try {
        const Routing& routing = *m_readerRouting;
        const Clock::time_point now = Clock::now();
        noteTraffic(p_frame.type, now);
        const std::uint32_t stamp = Message::millisecondsNow();
        const std::span<const std::uint8_t> payload(p_frame.payload);
        m_takenBy.clear();
        bool wakeWriter = false;
        for (const RunNetwork& run : routing.networks) {
            if (run.frameType != p_frame.type) {
                continue;
            }
            const Network::FromBus got = run.network->fromBus(payload, now);
            if (got.taken) {
                m_takenBy.push_back(run.network);
            }
            for (const Network::Whole& whole : got.whole) {
                offerWhole(routing, run.network, whole, stamp, m_ready);
            }
            wakeWriter = wakeWriter || got.wakeWriter;
        }
        if (wakeWriter) {
            m_writerSignal.notify();
        }
        offerFrame(routing, p_frame.type, payload, m_takenBy, NO_HOLDER, stamp, m_ready, m_switch != nullptr, now);
        if (m_switch != nullptr) {
            flushSwitch();
        }
    } catch (...) {
        // A message that cannot be built or held is dropped; the reader goes on.
    }
}

void Link::flushSwitch() {
    while (std::unique_ptr<Message> message = m_switch->takeReleased()) {
        try {
            // Only the switch's own client is on this cable.
            message->stampTime(static_cast<const ArrivedMessage&>(*message).arrival);
            if (!m_ready.empty()) {
                m_ready.front().push_back(std::move(message));
            }
        } catch (...) {
            // A message that cannot be held is dropped; the reader goes on.
        }
    }
    if (const std::optional<std::int32_t> mode = m_switch->takeModeRequest()) {
        logEvent("the J1708 traffic switches the cable's speed: asking for mode", *mode);
        m_control.requestMode(*mode);
    }
}

void Link::deliver() {
    handOver(*m_readerRouting, m_ready);
}

// --- writer -------------------------------------------------------------------------------------

namespace {

std::int16_t codeOf(bool p_sent, bool p_unframeable) {
    if (p_sent) {
        return 0;
    }
    return p_unframeable ? std::int16_t{ERR_MESSAGE_TOO_LONG} : std::int16_t{ERR_HARDWARE_NOT_RESPONDING};
}

} // namespace

bool Link::anythingToWrite() const {
    if (stopped() || m_control.hasRequest()) {
        return true;
    }
    const std::shared_ptr<const Routing> current = routing();
    for (const RunNetwork& run : current->networks) {
        if (run.network->hasWork()) {
            return true;
        }
    }
    for (const Attachment& client : current->clients) {
        if (client.endpoint->transmitQueue().messageCount() > 0 &&
            (client.network == nullptr || !client.network->holdsBack(client.holder))) {
            return true;
        }
    }
    return broadcastWaiting(*current, Clock::now());
}

bool Link::broadcastWaiting(const Routing& p_routing, Clock::time_point p_now) {
    return std::any_of(p_routing.clients.begin(), p_routing.clients.end(), [&](const Attachment& p_client) {
        const std::optional<Clock::time_point> due = p_client.endpoint->broadcastDue();
        return due && *due <= p_now &&
               (p_client.network == nullptr || !p_client.network->holdsBack(p_client.holder));
    });
}

void Link::writerLoop() {
    for (;;) {
        // Besides its signal the writer wakes when a network has something due (a transfer's next
        // packet, a claim's wait, a transport's timeout) and when a client's broadcast falls due.
        std::optional<Clock::time_point> due;
        const auto sooner = [&](const std::optional<Clock::time_point>& p_next) {
            if (p_next && (!due || *p_next < *due)) {
                due = p_next;
            }
        };
        const std::shared_ptr<const Routing> current = routing();
        for (const RunNetwork& run : current->networks) {
            sooner(run.network->deadline());
        }
        for (const Attachment& client : current->clients) {
            // One held back behind its transfer waits for the network, which wakes the writer.
            if (client.network == nullptr || !client.network->holdsBack(client.holder)) {
                sooner(client.endpoint->broadcastDue());
            }
        }
        m_writerSignal.waitUntil(due ? *due : Clock::now() + WRITER_IDLE_WAIT, [this] { return anythingToWrite(); });
        if (stopped()) {
            return;
        }
        writeNext(*routing());
    }
}

void Link::writeNext(const Routing& p_routing) {
    tickNetworks(p_routing);
    // Control requests overtake everything.
    if (std::optional<std::vector<std::uint8_t>> request = m_control.take()) {
        writeFrame(CONTROL_FRAME, *request);
        m_control.written(*request);
        return;
    }
    // The networks' frames and the clients' messages take turns, so that neither holds up the other.
    const bool queued =
        std::any_of(p_routing.clients.begin(), p_routing.clients.end(), [](const Attachment& p_client) {
            return p_client.endpoint->transmitQueue().messageCount() > 0;
        });
    const bool broadcastDue = broadcastWaiting(p_routing, Clock::now());
    if ((!m_networkWroteLast || !(queued || broadcastDue)) && writeNetworkFrame(p_routing)) {
        m_networkWroteLast = true;
        return;
    }
    m_networkWroteLast = false;
    // A broadcast that fell due goes ahead of the messages the clients queued, but never two running
    // while a queued message waits: the two take turns. Neither overtakes its own kind, so a client's
    // messages keep their order, and so do its broadcasts.
    if ((!m_broadcastWroteLast || !queued) && broadcastDue && transmitBroadcast(p_routing)) {
        m_broadcastWroteLast = true;
        return;
    }
    m_broadcastWroteLast = false;
    transmitNext(p_routing);
}

bool Link::transmitBroadcast(const Routing& p_routing) {
    const Clock::time_point now = Clock::now();
    const std::size_t count = p_routing.clients.size();
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t index = (m_nextBroadcaster + step) % count;
        const Attachment& client = p_routing.clients[index];
        if (client.network != nullptr && client.network->holdsBack(client.holder)) {
            continue; // waits behind the client's transfer as its own messages do
        }
        if (std::unique_ptr<Message> message = client.endpoint->takeBroadcast(now)) {
            m_nextBroadcaster = (index + 1) % count;
            transmit(p_routing, client, std::move(message));
            return true;
        }
    }
    return false;
}

void Link::tickNetworks(const Routing& p_routing) {
    const Clock::time_point now = Clock::now();
    for (const RunNetwork& run : p_routing.networks) {
        Network::Ticked ticked = run.network->tick(now);
        if (!ticked.whole.empty()) {
            Ready ready(p_routing.clients.size());
            const std::uint32_t stamp = Message::millisecondsNow();
            for (const Network::Whole& whole : ticked.whole) {
                offerWhole(p_routing, run.network, whole, stamp, ready);
            }
            handOver(p_routing, ready);
        }
        for (Network::Ended& ended : ticked.ended) {
            for (const Attachment& client : p_routing.clients) {
                if (client.holder == ended.holder) {
                    client.endpoint->sent(std::move(ended.message), ended.result, ended.reason);
                    break;
                }
            }
        }
    }
}

bool Link::writeNetworkFrame(const Routing& p_routing) {
    const std::size_t count = p_routing.networks.size();
    for (std::size_t step = 0; step < count; ++step) {
        const RunNetwork& run = p_routing.networks[(m_nextNetwork + step) % count];
        std::optional<Network::OutFrame> frame = run.network->takeFrame();
        if (!frame) {
            continue;
        }
        m_nextNetwork = (m_nextNetwork + step + 1) % count;
        const WriteResult result = writeFrame(run.frameType, frame->payload);
        run.network->written(result == WriteResult::Sent,
                             codeOf(false, result == WriteResult::Unframeable), Clock::now());
        if (result == WriteResult::Sent) {
            loopBack(p_routing, run.frameType, frame->payload, frame->origin);
        }
        return true;
    }
    return false;
}

bool Link::transmitNext(const Routing& p_routing) {
    const std::size_t count = p_routing.clients.size();
    for (std::size_t step = 0; step < count; ++step) {
        const std::size_t index = (m_nextClient + step) % count;
        const Attachment& client = p_routing.clients[index];
        if (client.network != nullptr && client.network->holdsBack(client.holder)) {
            continue; // its transfer waits for room, and what it sent later waits behind it
        }
        if (std::unique_ptr<Message> message = client.endpoint->transmitQueue().removeMessage()) {
            m_nextClient = (index + 1) % count;
            transmit(p_routing, client, std::move(message));
            return true;
        }
    }
    return false;
}

void Link::transmit(const Routing& p_routing, const Attachment& p_client, std::unique_ptr<Message> p_message) {
    // Its frames go out from the network, in turn with other traffic; the message comes back when the
    // transfer ends.
    if (p_client.network != nullptr && p_client.network->startTransfer(p_client.holder, p_message, Clock::now())) {
        return;
    }
    Framer& framer = p_client.endpoint->framer();
    const auto type = static_cast<std::uint8_t>(p_message->type());
    m_payload.clear();
    WriteResult result = framer.encode(*p_message, m_payload) ? writeFrame(type, m_payload) : WriteResult::Unframeable;
    if (result == WriteResult::Sent) {
        loopBack(p_routing, type, m_payload, p_client.holder);
        m_followUp.clear();
        if (framer.followUp(*p_message, m_followUp)) {
            result = writeFrame(type, m_followUp);
            if (result == WriteResult::Sent) {
                loopBack(p_routing, type, m_followUp, p_client.holder);
            }
        }
    }
    p_client.endpoint->sent(std::move(p_message), codeOf(result == WriteResult::Sent, result == WriteResult::Unframeable),
                            0);
}

void Link::loopBack(const Routing& p_routing, std::uint8_t p_type, std::span<const std::uint8_t> p_payload,
                    Holder p_origin) {
    const bool anyoneElse = std::any_of(p_routing.clients.begin(), p_routing.clients.end(),
                                        [&](const Attachment& p_client) { return p_client.holder != p_origin; });
    if (!anyoneElse) {
        return;
    }
    try {
        std::vector<const Network*> takenBy;
        for (const RunNetwork& run : p_routing.networks) {
            if (run.frameType == p_type && run.network->takes(p_payload)) {
                takenBy.push_back(run.network);
            }
        }
        Ready ready(p_routing.clients.size());
        offerFrame(p_routing, p_type, p_payload, takenBy, p_origin, Message::millisecondsNow(), ready, false,
                   Clock::now());
        handOver(p_routing, ready);
    } catch (...) {
        // What cannot be held is dropped; the writer goes on.
    }
}

Link::WriteResult Link::writeFrame(std::uint8_t p_type, const std::vector<std::uint8_t>& p_payload) {
    const std::vector<std::uint8_t> frame = LinkFrame::buildFrame(p_type, p_payload);
    if (frame.empty()) {
        return WriteResult::Unframeable;
    }
    const std::shared_ptr<platform::SerialLine> current = line();
    if (current == nullptr || current->write(frame, WRITE_TIMEOUT) != frame.size()) {
        return WriteResult::LineDown;
    }
    return WriteResult::Sent;
}

} // namespace velkorrp
