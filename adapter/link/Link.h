#pragma once

#include "adapter/framers/Framer.h"
#include "adapter/link/ControlChannel.h"
#include "adapter/link/FrameAssembler.h"
#include "adapter/link/ModeSwitch.h"
#include "adapter/networks/Network.h"
#include "adapter/pipeline/Message.h"
#include "adapter/pipeline/MessageQueue.h"
#include "adapter/pipeline/QueueSignal.h"
#include "platform/SerialLine.h"
#include "platform/Unload.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkorrp {

class FilterSet;

// Opens the line a configured port name names; null when it cannot be opened. The system's serial
// ports unless a test hands the link lines of its own.
using LineOpener = std::function<std::unique_ptr<platform::SerialLine>(const std::string& p_portName)>;
std::unique_ptr<platform::SerialLine> openSystemLine(const std::string& p_portName);

// Why this thread's last openSystemLine failed, in the system's words and number, taken once (empty
// and 0 after one that succeeded, or when no system port was opened since).
struct OpenFailure {
    std::array<char, 128> reason{};
    int error{0};
};
OpenFailure takeOpenFailure();

// What a client lends the link of its cable; all of it stays valid while the link holds the endpoint.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Decode on the reader thread (and on the writer's for what the cable's other clients sent),
    // encode on the writer thread.
    virtual Framer& framer() = 0;
    virtual const FilterSet& filters() const = 0;
    virtual MessageQueue& transmitQueue() = 0;
    // Reader or writer thread: messages for the client, time-stamped at arrival, in arrival order; a
    // read's messages come together, so that a reader of the client wakes once for all of them.
    virtual void received(std::vector<std::unique_ptr<Message>>& p_messages) = 0;
    // Writer thread: a message from the transmit queue went out (p_result 0) or did not (the code of
    // the failure, and for a transport the protocol's abort reason, 0 for none).
    virtual void sent(std::unique_ptr<Message> p_message, std::int16_t p_result, std::uint8_t p_reason) = 0;
    // Writer thread (any thread may ask): when the client's broadcast list next has a message due;
    // none for an empty list.
    virtual std::optional<std::chrono::steady_clock::time_point> broadcastDue() const { return std::nullopt; }
    // Writer thread: the broadcast message due first at p_now, built as the client's own send would be
    // (it comes back through sent() like one); null when none is due.
    virtual std::unique_ptr<Message> takeBroadcast(std::chrono::steady_clock::time_point /*p_now*/) {
        return nullptr;
    }
};

// A client on the link: the endpoint, its number on the cable, the network it runs on (null: none)
// and whether the library takes transports apart for it.
struct Attachment {
    std::shared_ptr<Endpoint> endpoint;
    Holder holder{NO_HOLDER};
    Network* network{nullptr};
    bool reassembles{false};
};

// One cable's traffic: the serial line, the reader and the writer thread, the frame codec and
// assembler, the control channel, the keep-alive, the high-speed switch, the networks the cable's
// clients run on, and the clients themselves (attach / detach, from client threads).
//
//   cable -> line -> reader: FrameAssembler -> frame -> ControlChannel (type 31)
//                                                    -> networks of the frame's type -> whole messages
//                                                    -> every client's framer decode and filters
//                                                       [-> ModeSwitch, for the one high-speed client]
//                                                    -> each client's received()
//   ControlChannel requests / the networks' frames / the clients' transmit queues, in turn
//                                               -> writer: framer encode -> LinkFrame -> line
//                                                  -> what went out, to the cable's other clients
//
// Every frame from the bus is offered to every client (and stamped once, when it arrived); what a
// client sends reaches the others once it is on the line, as a CAN controller's own frames reach
// the other sockets of its host: never the sender, whose echo is its own affair.
//
// Waiting. The reader waits in the line for bytes, a wake-up or its next deadline: the keep-alive
// (the mode request repeated after KEEP_ALIVE of silence from the cable) or a step of the switch.
// The writer waits on the cable's writer signal (raised by every client's transmit queue and
// broadcast list, the control channel and the networks) or the next deadline of the networks and the
// clients' broadcast lists. Nothing polls; stop() ends every wait at once.
//
// Turns on the writer: control requests first; then network frames (a transport's packets, claims)
// and client traffic take turns; within client traffic, a broadcast that fell due and the messages
// the clients queued take turns, and the clients take turns among themselves. A broadcast goes out
// as its client's own message would (framer or network, echo, the other clients).
//
// A line that hangs up (a USB adapter pulled, the far end closed) is not read again: the link keeps
// its clients, and about once a KEEP_ALIVE tries to open the same port name again. When the port is
// back it repeats the mode request and traffic flows on. Meanwhile writes fail (142).
class Link {
public:
    using Clock = std::chrono::steady_clock;
    using Version = ControlChannel::Version;

    // A frame is at most 2 + 37 + 255 bytes, under 26 ms at 115200 baud: a line that takes none of it
    // for this long is stuck, not slow.
    static constexpr std::chrono::milliseconds WRITE_TIMEOUT{500};
    // The cable drops its link mode after a while without traffic; one request a second of silence
    // keeps it armed without loading the line.
    static constexpr std::chrono::milliseconds KEEP_ALIVE{1000};
    // A bus has traffic while a frame of it came within this window (RP1210's "traffic in the last
    // second").
    static constexpr std::chrono::milliseconds TRAFFIC_WINDOW{1000};
    // The cable answers the keep-alive within milliseconds, so an answering cable is never silent for
    // much more than KEEP_ALIVE; twice that without a byte is a cable that does not answer.
    static constexpr std::chrono::milliseconds ANSWER_WINDOW{2 * KEEP_ALIVE};

    // Takes the open line and starts the threads; throws AdapterError (195) when they cannot be
    // started, with nothing left running. p_portName and p_opener open the line again after a hang-up.
    // p_writerSignal outlives the link. p_switchFramer: the framer of the one client of a protocol
    // that switches the cable's mode (its ModeSwitch runs), null for every other cable.
    Link(std::unique_ptr<platform::SerialLine> p_line, std::string p_portName, LineOpener p_opener,
         QueueSignal& p_writerSignal, std::int32_t p_linkMode, Framer* p_switchFramer, std::size_t p_heldCapacity);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    ControlChannel& control() { return m_control; }
    // False while the line is gone (after a hang-up, until the port is back).
    bool lineUp() const { return line() != nullptr; }

    // What the reader saw, for the hardware status (any thread, no lock): when the cable last sent a
    // byte, and when a frame of bus frame type p_frameType (below CONTROL_FRAME) last came; none
    // for a type that never came.
    Clock::time_point lastHeard() const;
    std::optional<Clock::time_point> lastTraffic(std::uint8_t p_frameType) const;
    // p_signal is raised when the line goes or comes back, when the cable is heard again after
    // ANSWER_WINDOW of silence and when a bus has traffic again after TRAFFIC_WINDOW without: the
    // changes that happen on the line. That the windows run out, the waiter tells by its clock.
    // p_signal outlives the link's threads; null stops it.
    void reportStatusTo(QueueSignal* p_signal) { m_statusSignal.store(p_signal); }

    // Client threads. A network is run from the moment it is added until the link stops; a client
    // gets traffic from the moment it is attached. After detach the threads hand it nothing new;
    // a hand-over under way may still end (the link keeps the endpoint alive until then).
    void addNetwork(Network& p_network, std::uint8_t p_frameType);
    void attach(Attachment p_attachment);
    void detach(Holder p_holder);

    // Ends every wait, joins the threads (or, when the library is unloaded under the loader lock, ends
    // them where they parked) and closes the line. Safe to call more than once.
    void stop();

private:
    struct RunNetwork {
        Network* network;
        std::uint8_t frameType;
    };
    // Who the threads serve: replaced as a whole by attach and detach, read by each thread as it goes.
    struct Routing {
        std::vector<Attachment> clients;
        std::vector<RunNetwork> networks;
    };

    void readerLoop();
    void writerLoop();
    void runThread(void (Link::*p_loop)(), platform::ThreadParking& p_parking);
    void endThread(std::thread& p_thread, platform::ThreadParking& p_parking);
    std::shared_ptr<const Routing> routing() const;
    void change(const std::function<void(Routing&)>& p_change);
    bool stopped() const { return m_stopped.load(); }

    // Reader thread.
    void takeBytes(std::span<const std::uint8_t> p_bytes);
    void dispatch(const Frame& p_frame);
    void flushSwitch();
    void deliver();
    void refreshRouting();
    Clock::time_point nextDeadline() const;
    void onDeadlines();
    void lineLost();
    bool reopen();
    // An event of the cable for the debug log (level 1), with a link mode after it unless p_mode is
    // negative.
    void logEvent(std::string_view p_text, std::int32_t p_mode = -1) const noexcept;
    void noteHeard(Clock::time_point p_now);
    void noteTraffic(std::uint8_t p_frameType, Clock::time_point p_now);
    void raiseStatus();

    // Both threads: a frame (from the bus, or written for p_origin) offered to every client but
    // p_origin, into p_ready (one list a client of p_routing); whole messages to the reassembling
    // clients of p_network.
    void offerFrame(const Routing& p_routing, std::uint8_t p_type, std::span<const std::uint8_t> p_payload,
                    const std::vector<const Network*>& p_takenBy, Holder p_origin, std::uint32_t p_stamp,
                    std::vector<std::vector<std::unique_ptr<Message>>>& p_ready, bool p_viaSwitch, Clock::time_point p_now);
    static void offerWhole(const Routing& p_routing, const Network* p_network, const Network::Whole& p_whole,
                           std::uint32_t p_stamp, std::vector<std::vector<std::unique_ptr<Message>>>& p_ready);
    static void handOver(const Routing& p_routing, std::vector<std::vector<std::unique_ptr<Message>>>& p_ready);

    // Writer thread.
    void writeNext(const Routing& p_routing);
    void tickNetworks(const Routing& p_routing);
    bool writeNetworkFrame(const Routing& p_routing);
    bool transmitNext(const Routing& p_routing);
    bool transmitBroadcast(const Routing& p_routing);
    // A client's broadcast is due at p_now and not held back behind its transfer.
    static bool broadcastWaiting(const Routing& p_routing, Clock::time_point p_now);
    void transmit(const Routing& p_routing, const Attachment& p_client, std::unique_ptr<Message> p_message);
    void loopBack(const Routing& p_routing, std::uint8_t p_type, std::span<const std::uint8_t> p_payload,
                  Holder p_origin);
    enum class WriteResult { Sent, Unframeable, LineDown };
    WriteResult writeFrame(std::uint8_t p_type, const std::vector<std::uint8_t>& p_payload);
    bool anythingToWrite() const;

    std::shared_ptr<platform::SerialLine> line() const;

    QueueSignal& m_writerSignal;
    const std::string m_portName;
    const LineOpener m_opener;
    const std::int32_t m_linkMode;
    ControlChannel m_control;
    std::atomic<bool> m_stopped{false};

    // The line: replaced by the reader alone, after a hang-up; the writer takes a copy per frame.
    mutable std::mutex m_lineMutex;
    std::shared_ptr<platform::SerialLine> m_line;

    mutable std::mutex m_routingMutex;
    std::shared_ptr<const Routing> m_routing;

    // Written by the reader alone, read by anyone: clock ticks (time_since_epoch) of the last byte
    // from the cable and of the last frame per bus frame type (0: none yet).
    static constexpr std::size_t BUS_FRAME_TYPES = 3;
    std::atomic<Clock::rep> m_heardAt{0};
    std::array<std::atomic<Clock::rep>, BUS_FRAME_TYPES> m_trafficAt{};
    std::atomic<QueueSignal*> m_statusSignal{nullptr};

    // Reader thread only.
    FrameAssembler m_assembler;
    const std::unique_ptr<ModeSwitch> m_switch;
    std::array<std::uint8_t, 256> m_input{};
    std::shared_ptr<const Routing> m_readerRouting;
    // Per client of m_readerRouting: decoded, not yet handed over.
    std::vector<std::vector<std::unique_ptr<Message>>> m_ready;
    std::vector<const Network*> m_takenBy;
    Clock::time_point m_lastHeard{};
    bool m_lineLost{false};

    // Writer thread only.
    std::vector<std::uint8_t> m_payload;
    std::vector<std::uint8_t> m_followUp;
    bool m_networkWroteLast{false}; // a network frame went last: a waiting client message goes next
    bool m_broadcastWroteLast{false}; // a broadcast went last: a waiting queued message goes next
    std::size_t m_nextClient{0};    // where the turn of the clients' transmit queues begins
    std::size_t m_nextBroadcaster{0}; // where the turn of the clients' broadcast lists begins
    std::size_t m_nextNetwork{0};

    // Where the threads end instead when the library is unloaded under the loader lock.
    platform::ThreadParking m_readerParking;
    platform::ThreadParking m_writerParking;
    std::thread m_reader;
    std::thread m_writer;
};

} // namespace velkorrp
