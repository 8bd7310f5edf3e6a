#pragma once

#include "adapter/client/Message.h"
#include "adapter/client/MessageQueue.h"
#include "adapter/client/QueueSignal.h"
#include "adapter/framers/Framer.h"
#include "adapter/link/FrameAssembler.h"
#include "adapter/link/ModeSwitch.h"
#include "platform/SerialLine.h"
#include "platform/Unload.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velkorrp {

class FilterSet;

// What a link hands to the client it serves.
class LinkListener {
public:
    virtual ~LinkListener() = default;
    // Reader thread: a decoded message for the client, in arrival order, not yet timestamped.
    virtual void received(std::unique_ptr<Message> p_message) = 0;
    // Writer thread: a client message went out (p_result 0) or did not (141 unframeable, 142 the
    // line took no whole frame).
    virtual void sent(std::unique_ptr<Message> p_message, std::int16_t p_result) = 0;
};

// One cable: the serial line, the reader and the writer thread, the frame codec and assembler, the
// control channel, the keep-alive and the high-speed switch.
//
//   cable -> line -> reader: FrameAssembler -> frame -> control channel (type 31)
//                                                    -> framer decode -> ModeSwitch -> listener
//   client transmit queue / control requests -> writer: framer encode -> LinkFrame -> line -> cable
//
// Control payloads (frame type 31):
//   to the cable    00 m           set link mode m (mode 0 when the client leaves)
//   from the cable  02 m           the cable now runs mode m
//   to the cable    03             report the version
//   from the cable  04 v0..v4      the version: hardware number, then four firmware numbers
//
// Waiting. The reader waits in the line for bytes, a wake-up or its next deadline: the keep-alive
// (the mode request repeated after KEEP_ALIVE of silence from the cable) or a step of the switch.
// The writer waits on the client's writer signal. Waiters on the control channel wait on its
// condition variable. Nothing polls; stop() ends every wait at once.
//
// A line that hangs up (a USB adapter pulled, the far end closed) is not read again: the link keeps
// the client, and about once a KEEP_ALIVE tries to open the same port name again. When the port is
// back it repeats the protocol's mode request and traffic flows on. Meanwhile writes fail (142).
class Link {
public:
    using Clock = std::chrono::steady_clock;
    using Version = std::array<std::uint8_t, 5>;

    static constexpr std::chrono::milliseconds WRITE_TIMEOUT{500};
    static constexpr std::chrono::milliseconds KEEP_ALIVE{1000};

    // What the client lends its link; all of it outlives the link.
    struct Ends {
        Framer& framer;
        const FilterSet& filters;
        MessageQueue& transmitQueue;
        QueueSignal& writerSignal; // raised by the transmit queue
        LinkListener& listener;
    };

    // Takes the open line and starts the threads; raises Exception (195) when they cannot be
    // started, with nothing left running. p_portName is what the line was opened from, for reopening.
    Link(std::unique_ptr<platform::SerialLine> p_line, std::string p_portName, const Ends& p_ends,
         std::int32_t p_linkMode, std::size_t p_heldCapacity);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();

    // Control channel. A waiter takes the count of answers before it asks, then waits for its answer.
    std::uint64_t modeAcks() const;
    void requestMode(std::int32_t p_mode);
    // True when the cable acknowledged p_mode after the first p_seen acknowledgements; false at the
    // deadline or after stop. An acknowledgement of another mode answers an earlier request (one of a
    // client before this one on the same cable, still on the line) and is passed over: the cable
    // answers requests in order, so the answer to this one follows.
    bool awaitModeAck(std::uint64_t p_seen, std::uint8_t p_mode, Clock::time_point p_deadline);
    std::uint64_t versionReports() const;
    void requestVersion();
    std::optional<Version> awaitVersion(std::uint64_t p_seen, Clock::time_point p_deadline);

    // Drops the control requests not yet written, queues the idle request (mode 0), the last request
    // this link makes, and waits until the writer has written it, at most p_wait.
    void sendIdle(std::chrono::milliseconds p_wait);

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
    void handleControl(const std::vector<std::uint8_t>& p_payload);
    void flushSwitch();
    Clock::time_point nextDeadline() const;
    void onDeadlines();
    void lineLost();
    bool reopen();

    // Writer thread.
    void transmit(std::unique_ptr<Message> p_message);
    std::int16_t writeFrame(std::uint8_t p_type, const std::vector<std::uint8_t>& p_payload);
    bool hasControlRequest() const;
    std::optional<std::vector<std::uint8_t>> takeControlRequest();

    std::shared_ptr<platform::SerialLine> line() const;
    void queueControl(std::vector<std::uint8_t> p_request);

    Ends m_ends;
    const std::string m_portName;
    const std::int32_t m_linkMode;

    // The line: replaced by the reader alone, after a hang-up; the writer takes a copy per frame.
    mutable std::mutex m_lineMutex;
    std::shared_ptr<platform::SerialLine> m_line;

    // Control channel state, under m_controlMutex.
    mutable std::mutex m_controlMutex;
    std::condition_variable m_controlChanged;
    std::deque<std::vector<std::uint8_t>> m_controlRequests;
    std::uint64_t m_modeAcks{0};
    // For each mode, the count m_modeAcks had when that mode was last acknowledged.
    std::array<std::uint64_t, 256> m_modeAckedAt{};
    std::uint64_t m_versionReports{0};
    Version m_lastVersion{};
    bool m_idlePending{false};
    bool m_leaving{false}; // the idle request is queued: no other request follows it
    bool m_stopping{false};
    std::atomic<bool> m_stop{false};

    // Reader thread only.
    FrameAssembler m_assembler;
    ModeSwitch m_switch;
    std::array<std::uint8_t, 256> m_input{};
    Clock::time_point m_lastHeard{};
    bool m_lineLost{false};

    // Writer thread only.
    std::vector<std::uint8_t> m_payload;

    // Where the threads end instead when the library is unloaded under the loader lock.
    platform::ThreadParking m_readerParking;
    platform::ThreadParking m_writerParking;
    std::thread m_reader;
    std::thread m_writer;
};

} // namespace velkorrp
