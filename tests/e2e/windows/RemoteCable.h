#pragma once

// The simulated cable for tests under Wine: the Linux velkor-cable-sim --serve (started by the Wine
// runner, its port in VELKOR_CABLE_SERVER) makes the cable and links its port into the prefix's
// dosdevices as COMn; this class drives it with the same calls a Linux test makes on a CableSimulator
// in its own process. Waits happen in the server (until something changes or the deadline), never in
// a polling loop here; every call may come from any thread (each takes a connection of its own).
// Every call has a deadline of its own: the wait it asks the server for and some seconds to answer;
// past it the call throws std::runtime_error naming the command, so a lost answer fails the test.

#include "CableSimulator.h"

#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class RemoteCable {
public:
    using Bytes = cablesim::Bytes;
    using Clock = std::chrono::steady_clock;
    using Options = cablesim::CableSimulator::Options;
    using Version = cablesim::CableSimulator::Version;
    using FramesPredicate = cablesim::CableSimulator::FramesPredicate;
    using FramePredicate = cablesim::CableSimulator::FramePredicate;
    static constexpr std::uint32_t LINE_BYTES_PER_SECOND = cablesim::CableSimulator::LINE_BYTES_PER_SECOND;

    // Options::linkPath is the port's name for Windows, "COM40"; empty: the next free COM name.
    explicit RemoteCable(Options p_options = Options{});
    ~RemoteCable();
    RemoteCable(const RemoteCable&) = delete;
    RemoteCable& operator=(const RemoteCable&) = delete;

    std::string portPath() const { return m_portName; } // "COM40": how the library names it
    // The simulator's clock now: time since the cable was made, as its frames' times count it.
    std::chrono::microseconds simulatorNow() const { return std::chrono::microseconds(count("now")); }
    void unplug();
    void replug();
    bool plugged() const;

    std::uint8_t linkMode() const;
    bool waitForLinkMode(std::uint8_t p_mode, std::chrono::milliseconds p_timeout) const;
    void setAckEnabled(bool p_enabled);
    void setModeReply(std::uint8_t p_requested, std::optional<std::uint8_t> p_answer);
    void clearModeReplies();
    void setVersion(const Version& p_version);
    void setVersionEnabled(bool p_enabled);
    void setSilent(bool p_silent);
    void setReading(bool p_reading);

    std::vector<cablesim::ReceivedFrame> frames() const;
    std::size_t frameCount() const;
    void clearFrames();
    bool waitForFrames(const FramesPredicate& p_predicate, std::chrono::milliseconds p_timeout) const;
    bool waitForFrameCount(std::size_t p_count, std::chrono::milliseconds p_timeout) const;
    std::optional<cablesim::ReceivedFrame> waitForFrame(const FramePredicate& p_predicate,
                                                        std::chrono::milliseconds p_timeout,
                                                        std::size_t p_from = 0) const;
    std::uint64_t droppedFrames() const;

    void setPaced(bool p_paced);
    void sendFrame(std::uint8_t p_type, const Bytes& p_payload);
    void sendRaw(const Bytes& p_bytes);
    void sendGarbage(std::size_t p_count, bool p_startBytes = false);
    void sendTruncatedFrame(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_keep);
    void sendFrameWithFlippedBit(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_bit);
    void sendFrameClaimingLength(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_claimed);
    bool waitUntilSent(std::chrono::milliseconds p_timeout) const;
    std::uint64_t bytesSent() const;

    // The recording whose file name p_path ends in, from the simulator's own data folder.
    std::size_t replayJ1939(const std::string& p_path);
    std::size_t replayJ1708(const std::string& p_path);

    // A bus module by name: "j1939", "ata", "aldl" or "ecu".
    void addModule(const std::string& p_name);
    // A command of the engine ECU ("ecu-dm1 0", ...); its answer's values.
    std::string engine(const std::string& p_command) { return command(p_command); }
    // The whole messages the engine ECU took, one a line as "ecu-received" gives them.
    std::vector<std::string> engineReceived() const { return listing("ecu-received 0"); }
    // A command of the UDS ECU ("uds-flow 08 0a", ...); its answer's values.
    std::string uds(const std::string& p_command) { return command(p_command); }
    // The lines a module's listing command answers with ("uds-received 0", ...).
    std::vector<std::string> listing(const std::string& p_command) const;

private:
    // The answer's values after "ok"; throws std::runtime_error on "error" or a lost connection.
    // p_serverWait: how long the command asks the server to wait before it answers.
    std::string call(const std::string& p_command, std::chrono::milliseconds p_serverWait = {}) const;
    std::vector<std::string> callLines(const std::string& p_command, std::size_t& p_count,
                                       std::chrono::milliseconds p_serverWait = {}) const;
    std::string command(const std::string& p_rest, std::chrono::milliseconds p_serverWait = {}) const {
        return call(m_id + " " + p_rest, p_serverWait);
    }
    bool yes(const std::string& p_rest, std::chrono::milliseconds p_serverWait = {}) const {
        return command(p_rest, p_serverWait) == "1";
    }
    std::uint64_t count(const std::string& p_rest) const;
    // The recorded frames, fetched from the server only past what this side has seen.
    std::vector<cablesim::ReceivedFrame> refreshedFrames() const;

    SOCKET takeConnection() const;
    void giveBack(SOCKET p_connection) const;

    std::string m_id;
    std::string m_portName;
    Clock::time_point m_epoch;
    mutable std::mutex m_poolMutex;
    mutable std::vector<SOCKET> m_idle;
    mutable std::mutex m_framesMutex;
    mutable std::vector<cablesim::ReceivedFrame> m_frames;
    mutable std::uint64_t m_framesGeneration = 0; // counts clearFrames()
};

} // namespace e2e
