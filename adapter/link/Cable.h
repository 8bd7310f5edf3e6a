#pragma once

#include "adapter/config/DeviceInformation.h"
#include "adapter/link/Link.h"
#include "adapter/networks/Network.h"
#include "adapter/pipeline/QueueSignal.h"
#include "adapter/protocols/ProtocolTable.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velkorrp {

// One configured device's cable, shared by the clients connected to it: the port, the link and its
// threads, the mode handshake, the keep-alive and the recovery after an unplug (the link's), the
// networks the clients run on, and the version query. The first client's attach opens the cable;
// the last one's detach tells the cable to go idle (mode 0) and closes it. Which clients may share a
// cable (the same link mode, at most 16) is the client table's to decide before they attach.
//
// Threads: client threads call everything here; attach and detach are serialised by the cable's own
// lock (a connect waits for another's handshake, never for the other cables). The calls of attached
// clients (lineUp, queryVersion) take no lock that attach holds across the handshake.
class Cable {
public:
    using Clock = std::chrono::steady_clock;
    using Version = Link::Version;

    // The cable's link mode is asked for this many times, each waiting HANDSHAKE_WAIT for the answer.
    static constexpr int HANDSHAKE_ATTEMPTS = 3;
    // The cable answers a mode request within a few milliseconds; a second covers a busy cable and a
    // busy host, and three attempts a request lost in line noise, so a silent cable is told in about 3 s.
    static constexpr std::chrono::seconds HANDSHAKE_WAIT{1};

    Cable(const DeviceInformation& p_deviceInfo, LineOpener p_opener);
    Cable(const Cable&) = delete;
    Cable& operator=(const Cable&) = delete;
    // Closes the cable if a client is still attached.
    ~Cable();

    const DeviceInformation& deviceInformation() const { return m_deviceInformation; }
    // Raised by every attached client's transmit queue (QueueSignal::forwardTo) for the writer.
    QueueSignal& writerSignal() { return m_writerSignal; }

    struct Joined {
        Holder holder{NO_HOLDER};
        Network* network{nullptr}; // the network of the client's protocol, null for none
    };
    // Opens the cable in p_profile's link mode for its first client, or joins the open one, and
    // starts handing p_endpoint traffic. Throws AdapterError: 194 (port), 195 (threads), 142 (the cable
    // does not acknowledge the mode); nothing changes then.
    Joined attach(const std::shared_ptr<Endpoint>& p_endpoint, const ProtocolProfile& p_profile, bool p_reassembles,
                  std::size_t p_heldCapacity);
    // The client leaves: no traffic reaches it any more, its network gives up its addresses and
    // transfers. The last client's leaving closes the cable (the idle request waits at most 100 ms).
    void detach(Holder p_holder);

    // False while the line is gone (after a hang-up, until the port is back) or the cable is closed.
    bool lineUp() const;
    // The cable's version report; one query to the cable for all the clients that ask at the same
    // time. None when the cable does not answer within VERSION_WAIT or is closed meanwhile.
    std::optional<Version> queryVersion();
    // The version report is one frame, answered as fast as a mode request; two seconds is what a host
    // may reasonably wait before it is told the hardware is not responding.
    static constexpr std::chrono::seconds VERSION_WAIT{2};

    // What the hardware status tells of the cable: whether its port is open and there (located),
    // whether it answers (heard within Link::ANSWER_WINDOW), its clients, and for each bus family
    // whether a client runs it (active, while the cable is located), whether the bus had traffic in
    // the last Link::TRAFFIC_WINDOW and how many clients run it. The cable reports no bus-off state.
    struct Status {
        struct Bus {
            bool active{false};
            bool traffic{false};
            std::int16_t clients{0};
            bool operator==(const Bus&) const = default;
        };
        bool located{false};
        bool answering{false};
        std::int16_t clients{0};
        std::array<Bus, BUS_FAMILIES> buses{};
        bool operator==(const Status&) const = default;
    };
    // The status at p_now; p_nextChange, when given, gets the time at which it changes by itself
    // (a traffic or answer window running out), or a time far ahead when none will.
    Status status(Clock::time_point p_now, Clock::time_point* p_nextChange = nullptr) const;
    // Waits until the status differs from p_from or p_ended() holds, and returns the status then.
    // Every change is an event (attach, detach, the link's report) or a window that runs out, the
    // wait's deadline; nothing polls. p_ended is evaluated under the status signal's lock, so whoever
    // makes it true raises statusSignal() afterwards.
    Status awaitStatusChange(const Status& p_from, const std::function<bool()>& p_ended);
    QueueSignal& statusSignal() { return m_statusSignal; }

private:
    std::shared_ptr<Link> link() const;
    void open(const std::shared_ptr<Endpoint>& p_endpoint, const ProtocolProfile& p_profile, std::size_t p_heldCapacity);
    bool handshake(Link& p_link, std::int32_t p_mode);
    // A handshake attempt the cable did not answer, for the debug log.
    void logHandshakeMiss(std::int32_t p_mode, int p_attempt) const noexcept;
    void detachLink(Holder p_holder);
    void close();

    const DeviceInformation& m_deviceInformation;
    const LineOpener m_opener;
    // Declared before what uses them: the networks and the link.
    QueueSignal m_writerSignal;
    QueueSignal m_statusSignal;

    std::mutex m_lifecycle; // attach, detach
    std::size_t m_clients{0};
    Holder m_lastHolder{NO_HOLDER};
    struct RunNetwork {
        std::unique_ptr<Network> (*maker)(QueueSignal&);
        std::unique_ptr<Network> network;
    };
    std::vector<RunNetwork> m_networks;
    // Under m_linkMutex: the link while the cable is open; calls copy it, so a close does not end it
    // under them.
    mutable std::mutex m_linkMutex;
    std::shared_ptr<Link> m_link;

    // Under m_membersMutex (never held across a handshake): the attached clients' bus families.
    mutable std::mutex m_membersMutex;
    std::vector<std::pair<Holder, BusFamily>> m_members;

    std::mutex m_versionMutex;
    std::condition_variable m_versionChanged;
    bool m_versionAsked{false};
    std::uint64_t m_versionAnswers{0};
    std::optional<Version> m_version;
};

} // namespace velkorrp
