#pragma once

// The simulated Velkor COM cable behind a pseudo-terminal.
//
// The host (the adapter library, or a test) opens portPath() as its serial port. The simulator
// reads the host's frames, answers the control channel, records every frame it received, and lets
// bus modules (BusModule) speak for the vehicle buses in the link mode the host selected.
//
//   cablesim::CableSimulator cable;                       // paced at 115200 8N1 by default
//   auto& j1939 = cable.addModule(std::make_unique<cablesim::J1939Module>());
//   ... open cable.portPath() ...
//   ASSERT_TRUE(cable.waitForLinkMode(2, std::chrono::seconds(3)));
//
// Control channel (type-31 frames): 00 m (set mode) -> 02 m; 03 (version) -> 04 v0 v1 v2 v3 v4.
// The link mode becomes whatever the cable acknowledged; a request left unanswered changes nothing.
//
// The parts, each a class with one owner (this one) and its own lock order in its header:
//   CablePort         the pseudo-terminal, its link, plug and unplug, the reader thread;
//   PacedWriter       the bytes toward the host, in order, paced, by the writer thread;
//   ControlResponder  the control channel, the link mode, whether the cable may speak;
//   FrameRecorder     every frame the host sent;
//   ModuleScheduler   the bus modules and the scheduler thread that runs them.
// Across the parts, locks are taken in these orders only (a later one never waits for an earlier one):
//   port plug -> control responder -> paced writer
//   module scheduler -> a module's own -> the module's emitter -> control responder -> paced writer
// The plug and the scheduler are never held together; the recorder's lock and the port's state and
// write locks are leaves. The reader thread holds no lock of the port while it hands a frame to the
// recorder, the responder or the scheduler; the writer thread holds none of its own while the port
// writes. A bus module plugs in through addModule alone (ModuleScheduler::adopt): no part knows one
// module from another.
//
// Threads: a reader (host -> cable), a writer (cable -> host, optionally paced) and a scheduler
// (modules). Every public operation is thread-safe unless said otherwise; the destructor stops and
// joins all three and closes every descriptor.

#include "BusModule.h"
#include "CablePort.h"
#include "ControlResponder.h"
#include "FrameRecorder.h"
#include "ModuleScheduler.h"
#include "PacedWriter.h"
#include "ReceivedFrame.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cablesim {

class CableSimulator {
public:
    using Clock = std::chrono::steady_clock;
    using Version = ControlResponder::Version;
    using FramesPredicate = FrameRecorder::FramesPredicate;
    using FramePredicate = FrameRecorder::FramePredicate;

    static constexpr std::uint32_t LINE_BYTES_PER_SECOND = PacedWriter::LINE_BYTES_PER_SECOND;
    static constexpr Version DEFAULT_VERSION{1, 2, 0, 0, 5};

    struct Options {
        bool paced = true;    // send at the line rate, else as fast as the pty takes
        std::string linkPath; // when not empty: a symbolic link to the slave while plugged in
        Version version = DEFAULT_VERSION;
    };

    CableSimulator(); // default Options
    explicit CableSimulator(Options p_options);
    ~CableSimulator();
    CableSimulator(const CableSimulator&) = delete;
    CableSimulator& operator=(const CableSimulator&) = delete;

    // --- the port ---------------------------------------------------------------------------
    std::string portPath() const; // the current slave, e.g. /dev/pts/7 (empty while unplugged)
    std::string linkPath() const; // Options::linkPath
    // Unplug: removes the link (as the system removes a pulled adapter's name), closes the cable's end
    // (the host sees a hang-up) and drops everything not yet sent.
    void unplug();
    // Replug: a new pseudo-terminal pair; the link (if any) re-pointed to the new slave.
    void replug();
    bool plugged() const;

    // --- control channel ---------------------------------------------------------------------
    std::uint8_t linkMode() const;
    bool waitForLinkMode(std::uint8_t p_mode, std::chrono::milliseconds p_timeout) const;
    // false: mode requests get no acknowledgement at all (the link mode stays).
    void setAckEnabled(bool p_enabled);
    // Per requested mode: nullopt leaves that request unanswered; another value acknowledges (and
    // switches to) that mode instead, i.e. refuses. clearModeReplies() restores plain acknowledgement.
    void setModeReply(std::uint8_t p_requested, std::optional<std::uint8_t> p_answer);
    void clearModeReplies();
    void setVersion(const Version& p_version);
    void setVersionEnabled(bool p_enabled); // false: version requests go unanswered
    // A silent cable answers nothing and its modules say nothing; explicit sends below still go out.
    void setSilent(bool p_silent);
    // false: the cable stops reading the line, so the host's writes fill it and then stall.
    void setReading(bool p_reading);

    // --- what the host sent ------------------------------------------------------------------
    std::vector<ReceivedFrame> frames() const;
    std::size_t frameCount() const;
    void clearFrames();
    // The recorded frames, leaving the record empty: for long runs that check frames as they come.
    std::vector<ReceivedFrame> takeFrames();
    // Waits until the predicate holds on the list of recorded frames; false at the deadline.
    bool waitForFrames(const FramesPredicate& p_predicate, std::chrono::milliseconds p_timeout) const;
    bool waitForFrameCount(std::size_t p_count, std::chrono::milliseconds p_timeout) const;
    // The first recorded frame (at or after index p_from) that matches, waiting until the deadline.
    std::optional<ReceivedFrame> waitForFrame(const FramePredicate& p_predicate,
                                              std::chrono::milliseconds p_timeout,
                                              std::size_t p_from = 0) const;
    std::uint64_t droppedFrames() const; // frames the cable could not decode

    // --- toward the host (queued; sent in order by the writer thread) --------------------------
    void setPaced(bool p_paced);
    bool paced() const;
    void sendFrame(std::uint8_t p_type, const Bytes& p_payload); // throws InvalidParameter on a bad frame
    void sendRaw(const Bytes& p_bytes);
    // Bytes with bit 7 clear (noise a hunting reader ignores); with p_startBytes also 0x80..0xFF.
    void sendGarbage(std::size_t p_count, bool p_startBytes = false);
    // Only the first p_keep bytes of the frame: the next frame's start byte lands inside it.
    void sendTruncatedFrame(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_keep);
    // The frame with one bit flipped: bit p_bit % 8 of byte p_bit / 8 (counted modulo the frame's bits).
    void sendFrameWithFlippedBit(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_bit);
    // A typed frame (also for type 0) whose length byte promises p_claimed payload bytes (1 to 255)
    // while only the group and data bytes of p_payload follow.
    void sendFrameClaimingLength(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_claimed);
    // Waits until everything queued so far has been written to the pty.
    bool waitUntilSent(std::chrono::milliseconds p_timeout) const;
    std::uint64_t bytesSent() const; // written to the pty since construction

    // Replays of the recorded truck traffic, in file order, whatever the link mode; they return
    // the number of frames queued. J1939 frames go as type-0 frames, J1708 messages as type-1 frames
    // with the checksum appended.
    std::size_t replayJ1939(const std::string& p_path);
    std::size_t replayJ1708(const std::string& p_path);

    // --- bus modules -------------------------------------------------------------------------
    // The simulator owns the module; the reference stays valid for the simulator's life.
    template <class T> T& addModule(std::unique_ptr<T> p_module) {
        T& module = *p_module;
        adoptModule(std::move(p_module));
        return module;
    }

private:
    void adoptModule(std::unique_ptr<BusModule> p_module);
    void handleFrame(LinkFrame p_frame);
    bool mayRun(const BusModule& p_module, std::uint8_t p_mode) const;

    FrameRecorder m_recorder;
    PacedWriter m_writer;
    ControlResponder m_responder;
    CablePort m_port;
    ModuleScheduler m_scheduler;
    std::mutex m_garbageMutex; // a leaf
    std::uint32_t m_garbageSeed = 1;
};

} // namespace cablesim
