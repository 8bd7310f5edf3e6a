#include "adapter/link/Cable.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/pipeline/DebugLog.h"

#include <algorithm>
#include <string>
#include <utility>

namespace velkorrp {

namespace {

// How long the last client's leaving lets the writer take to send the idle request: one short frame,
// written in well under a millisecond unless the line is stuck, and then the port is closed anyway.
constexpr std::chrono::milliseconds IDLE_REQUEST_WAIT{100};

// A status wait with no window to run out still has a deadline; the status is then looked at again.
constexpr std::chrono::hours STATUS_WAIT_LIMIT{1};

std::string portOpenFailure(const std::string& p_portName, const OpenFailure& p_failure) {
    std::string text = "Could not open " + p_portName;
    if (p_failure.reason[0] != '\0') {
        text += ": ";
        text += p_failure.reason.data();
    }
    return text + ".";
}

} // namespace

Cable::Cable(const DeviceInformation& p_deviceInfo, LineOpener p_opener)
    : m_deviceInformation(p_deviceInfo), m_opener(std::move(p_opener)) {}

Cable::~Cable() {
    const std::lock_guard<std::mutex> lock(m_lifecycle);
    if (m_clients > 0) {
        close();
    }
}

std::shared_ptr<Link> Cable::link() const {
    const std::lock_guard<std::mutex> lock(m_linkMutex);
    return m_link;
}

Cable::Joined Cable::attach(const std::shared_ptr<Endpoint>& p_endpoint, const ProtocolProfile& p_profile,
                            bool p_reassembles, std::size_t p_heldCapacity) {
    const std::lock_guard<std::mutex> lock(m_lifecycle);
    if (m_clients == 0) {
        open(p_endpoint, p_profile, p_heldCapacity);
    }
    const std::shared_ptr<Link> current = link();
    Joined joined;
    joined.holder = ++m_lastHolder;
    try {
        if (p_profile.makeNetwork != nullptr) {
            for (const RunNetwork& run : m_networks) {
                if (run.maker == p_profile.makeNetwork) {
                    joined.network = run.network.get();
                }
            }
            if (joined.network == nullptr) {
                RunNetwork run{p_profile.makeNetwork, p_profile.makeNetwork(m_writerSignal)};
                run.network->nameForLog("device " + std::to_string(m_deviceInformation.deviceId()));
                joined.network = run.network.get();
                m_networks.push_back(std::move(run));
                current->addNetwork(*joined.network, p_endpoint->framer().frameType());
            }
            joined.network->join(joined.holder, p_reassembles);
        }
        current->attach({p_endpoint, joined.holder, joined.network, p_reassembles});
    } catch (...) {
        if (m_clients == 0) {
            close();
        }
        throw;
    }
    ++m_clients;
    {
        const std::lock_guard<std::mutex> members(m_membersMutex);
        m_members.emplace_back(joined.holder, busFamily(p_profile));
    }
    m_statusSignal.notify();
    return joined;
}

void Cable::open(const std::shared_ptr<Endpoint>& p_endpoint, const ProtocolProfile& p_profile,
                 std::size_t p_heldCapacity) {
    const std::string portName = m_deviceInformation.parameterString(0).value_or("");
    static_cast<void>(takeOpenFailure());
    std::unique_ptr<platform::SerialLine> line = m_opener(portName);
    if (line == nullptr) {
        // The system's reason, when the system's ports were asked (a test's opener gives none).
        const OpenFailure failure = takeOpenFailure();
        throw AdapterError{ERR_COM_PORT_NOT_OPENED, "The COM port could not be opened.",
                           failure.error != 0 ? failure.error : -1, portOpenFailure(portName, failure)};
    }
    // A protocol that switches the cable's mode has the cable to itself: its framer runs the switch.
    auto opened = std::make_shared<Link>(std::move(line), portName, m_opener, m_writerSignal, p_profile.linkMode,
                                         p_profile.exclusive ? &p_endpoint->framer() : nullptr, p_heldCapacity);
    opened->reportStatusTo(&m_statusSignal);
    if (!handshake(*opened, p_profile.linkMode)) {
        opened->control().sendIdle(IDLE_REQUEST_WAIT);
        opened->stop();
        throw AdapterError{ERR_HARDWARE_NOT_RESPONDING, "The hardware is not responding.", p_profile.linkMode,
                           "The cable on " + portName + " did not acknowledge link mode " +
                               std::to_string(p_profile.linkMode) + "."};
    }
    const std::lock_guard<std::mutex> lock(m_linkMutex);
    m_link = std::move(opened);
}

void Cable::logHandshakeMiss(std::int32_t p_mode, int p_attempt) const noexcept {
    if (!g_debugLog.logs(DebugLog::CONNECTIONS)) {
        return;
    }
    try {
        g_debugLog.write("device " + std::to_string(m_deviceInformation.deviceId()),
                         "the cable did not acknowledge mode " + std::to_string(p_mode) + " (attempt " +
                             std::to_string(p_attempt) + " of " + std::to_string(HANDSHAKE_ATTEMPTS) + ")");
    } catch (...) {
        // The log never fails a connect.
    }
}

bool Cable::handshake(Link& p_link, std::int32_t p_mode) {
    ControlChannel& control = p_link.control();
    for (int attempt = 0; attempt < HANDSHAKE_ATTEMPTS; ++attempt) {
        const std::uint64_t seen = control.modeAcks();
        control.requestMode(p_mode);
        // Answers to requests from before this connect (still on the line) do not end the attempt.
        if (control.awaitModeAck(seen, static_cast<std::uint8_t>(p_mode), Clock::now() + HANDSHAKE_WAIT)) {
            return true;
        }
        logHandshakeMiss(p_mode, attempt + 1);
    }
    return false;
}

void Cable::detach(Holder p_holder) {
    detachLink(p_holder);
    {
        const std::lock_guard<std::mutex> members(m_membersMutex);
        std::erase_if(m_members, [&](const auto& p_member) { return p_member.first == p_holder; });
    }
    m_statusSignal.notify();
}

void Cable::detachLink(Holder p_holder) {
    const std::lock_guard<std::mutex> lock(m_lifecycle);
    const std::shared_ptr<Link> current = link();
    if (current == nullptr) {
        return;
    }
    current->detach(p_holder);
    for (const RunNetwork& run : m_networks) {
        // What the client had not sent yet goes with it.
        static_cast<void>(run.network->leave(p_holder, Clock::now()));
    }
    if (m_clients > 0 && --m_clients == 0) {
        close();
    }
}

void Cable::close() {
    std::shared_ptr<Link> closing;
    {
        const std::lock_guard<std::mutex> lock(m_linkMutex);
        closing = std::exchange(m_link, nullptr);
    }
    if (closing != nullptr) {
        closing->control().sendIdle(IDLE_REQUEST_WAIT);
        for (const RunNetwork& run : m_networks) {
            run.network->stop();
        }
        closing->stop();
    }
    // The link's threads are gone: nothing runs the networks any more.
    m_networks.clear();
    m_clients = 0;
    {
        const std::lock_guard<std::mutex> members(m_membersMutex);
        m_members.clear();
    }
    m_statusSignal.notify();
}

bool Cable::lineUp() const {
    const std::shared_ptr<Link> current = link();
    return current != nullptr && current->lineUp();
}

std::optional<Cable::Version> Cable::queryVersion() {
    std::unique_lock<std::mutex> lock(m_versionMutex);
    if (m_versionAsked) {
        // Another client's query is on its way: its answer is this one's too.
        const std::uint64_t answers = m_versionAnswers;
        m_versionChanged.wait(lock, [&] { return m_versionAnswers != answers; });
        return m_version;
    }
    m_versionAsked = true;
    lock.unlock();
    std::optional<Version> version;
    if (const std::shared_ptr<Link> current = link()) {
        ControlChannel& control = current->control();
        const std::uint64_t seen = control.versionReports();
        control.requestVersion();
        version = control.awaitVersion(seen, Clock::now() + VERSION_WAIT);
    }
    lock.lock();
    m_version = version;
    m_versionAsked = false;
    ++m_versionAnswers;
    m_versionChanged.notify_all();
    return version;
}

Cable::Status Cable::status(Clock::time_point p_now, Clock::time_point* p_nextChange) const {
    Status status;
    Clock::time_point next = p_now + STATUS_WAIT_LIMIT;
    const std::shared_ptr<Link> current = link();
    status.located = current != nullptr && current->lineUp();
    if (status.located) {
        const Clock::time_point heard = current->lastHeard();
        status.answering = p_now - heard < Link::ANSWER_WINDOW;
        if (status.answering) {
            next = std::min(next, heard + Link::ANSWER_WINDOW);
        }
    }
    {
        const std::lock_guard<std::mutex> members(m_membersMutex);
        status.clients = static_cast<std::int16_t>(m_members.size());
        for (const auto& member : m_members) {
            ++status.buses[static_cast<std::size_t>(member.second)].clients;
        }
    }
    for (std::size_t family = 0; family < BUS_FAMILIES; ++family) {
        Status::Bus& bus = status.buses[family];
        bus.active = status.located && bus.clients > 0;
        const std::optional<Clock::time_point> traffic =
            current != nullptr ? current->lastTraffic(busFrameType(static_cast<BusFamily>(family)))
                               : std::nullopt;
        bus.traffic = traffic && p_now - *traffic < Link::TRAFFIC_WINDOW;
        if (bus.traffic) {
            next = std::min(next, *traffic + Link::TRAFFIC_WINDOW);
        }
    }
    if (p_nextChange != nullptr) {
        *p_nextChange = next;
    }
    return status;
}

Cable::Status Cable::awaitStatusChange(const Status& p_from, const std::function<bool()>& p_ended) {
    for (;;) {
        Clock::time_point next;
        const Status now = status(Clock::now(), &next);
        if (now != p_from || p_ended()) {
            return now;
        }
        // The window that runs out first is the deadline: the status may change then by itself.
        m_statusSignal.waitUntil(next, [&] { return p_ended() || status(Clock::now()) != p_from; });
    }
}

} // namespace velkorrp
