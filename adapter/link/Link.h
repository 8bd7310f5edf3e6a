#pragma once

#include "adapter/framers/Framer.h"
#include "adapter/link/ControlChannel.h"
#include "adapter/link/FrameAssembler.h"
#include "adapter/link/J1939Network.h"
#include "adapter/link/ModeSwitch.h"
#include "adapter/pipeline/Message.h"
#include "adapter/pipeline/MessageQueue.h"
#include "adapter/pipeline/QueueSignal.h"
#include "platform/SerialLine.h"
#include "platform/Unload.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkorrp {

class FilterSet;

// Opens the line a configured port name names; null when it cannot be opened. The system's serial
// ports unless a test hands the link lines of its own.
using LineOpener = std::function<std::unique_ptr<platform::SerialLine>(const std::string& p_portName)>;
std::unique_ptr<platform::SerialLine> openSystemLine(const std::string& p_portName);

// How a message the writer took from the transmit queue ended.
enum class SendResult {
    Sent,        // every frame of it is on the line
    Unframeable, // the framer cannot put it into a frame
    LineDown,    // the line did not take a whole frame in time, or is gone
    TransportFailed, // a transport-protocol transfer was aborted or went unanswered
};

// What a link hands to the client it serves.
class LinkListener {
public:
    virtual ~LinkListener() = default;
    // Reader thread: the messages decoded from one read of the line, in arrival order, not yet
    // timestamped. Handing them over together lets a reader of the client wake once for all of them.
    virtual void received(std::vector<std::unique_ptr<Message>>& p_messages) = 0;
    // Writer thread: a message from the transmit queue went out, or did not.
    virtual void sent(std::unique_ptr<Message> p_message, SendResult p_result) = 0;
};

// One cable: the serial line, the reader and the writer thread, the frame codec and assembler, the
// control channel, the keep-alive and the high-speed switch.
//
//   cable -> line -> reader: FrameAssembler -> frame -> ControlChannel (type 31)
//                                                    -> [J1939Network] -> framer decode -> ModeSwitch
//                                                    -> listener
//   ControlChannel requests / J1939Network frames / client transmit queue
//                                               -> writer: framer encode -> LinkFrame -> line
//
// Waiting. The reader waits in the line for bytes, a wake-up or its next deadline: the keep-alive
// (the mode request repeated after KEEP_ALIVE of silence from the cable) or a step of the switch.
// The writer waits on the client's writer signal. Waiters on the control channel wait on its
// condition variable. Nothing polls; stop() ends every wait at once.
//
// A line that hangs up (a USB adapter pulled, the far end closed) is not read again: the link keeps
// the client, and about once a KEEP_ALIVE tries to open the same port name again. When the port is
// back it repeats the protocol's mode request and traffic flows on. Meanwhile writes fail (LineDown).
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

    // What the client lends its link; all of it outlives the link.
    struct Ends {
        Framer& framer;
        const FilterSet& filters;
        MessageQueue& transmitQueue;
        QueueSignal& writerSignal; // raised by the transmit queue
        LinkListener& listener;
    };

    // Takes the open line and starts the threads; throws AdapterError (195) when they cannot be
    // started, with nothing left running. p_portName and p_opener open the line again after a hang-up.
    // p_network, for a J1939 client, is the network layer the link runs on its threads.
    Link(std::unique_ptr<platform::SerialLine> p_line, std::string p_portName, LineOpener p_opener,
         const Ends& p_ends, std::int32_t p_linkMode, std::size_t p_heldCapacity,
         std::unique_ptr<J1939Network> p_network = nullptr);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    ControlChannel& control() { return m_control; }
    // The J1939 network layer; null for the other protocols.
    J1939Network* network() { return m_network.get(); }
    // False while the line is gone (after a hang-up, until the port is back).
    bool lineUp() const { return line() != nullptr; }

    // Ends every wait, joins the threads (or, when the library is unloaded under the loader lock, ends
    // them where they parked) and closes the line. Safe to call more than once.
    void stop();

private:
    void readerLoop();
    void writerLoop();
    void runThread(void (Link::*p_loop)(), platform::ThreadParking& p_parking);
    void endThread(std::thread& p_thread, platform::ThreadParking& p_parking);

    // Reader thread.
    void takeBytes(std::span<const std::uint8_t> p_bytes);
    void dispatch(const Frame& p_frame);
    void flushSwitch();
    void deliver();
    Clock::time_point nextDeadline() const;
    void onDeadlines();
    void lineLost();
    bool reopen();

    // Writer thread.
    void writeNext();
    void transmit(std::unique_ptr<Message> p_message);
    void finished(J1939Network::Finished& p_finished);
    SendResult writeFrame(std::uint8_t p_type, const std::vector<std::uint8_t>& p_payload);

    std::shared_ptr<platform::SerialLine> line() const;

    Ends m_ends;
    const std::string m_portName;
    const LineOpener m_opener;
    const std::int32_t m_linkMode;
    ControlChannel m_control;

    // The line: replaced by the reader alone, after a hang-up; the writer takes a copy per frame.
    mutable std::mutex m_lineMutex;
    std::shared_ptr<platform::SerialLine> m_line;

    // Reader thread only.
    FrameAssembler m_assembler;
    ModeSwitch m_switch;
    std::array<std::uint8_t, 256> m_input{};
    std::vector<std::unique_ptr<Message>> m_ready; // released by the switch, not yet handed over
    Clock::time_point m_lastHeard{};
    bool m_lineLost{false};

    // Writer thread only.
    std::vector<std::uint8_t> m_payload;
    bool m_networkWroteLast{false}; // a network frame went last: a waiting client message goes next

    const std::unique_ptr<J1939Network> m_network;

    // Where the threads end instead when the library is unloaded under the loader lock.
    platform::ThreadParking m_readerParking;
    platform::ThreadParking m_writerParking;
    std::thread m_reader;
    std::thread m_writer;
};

} // namespace velkorrp
