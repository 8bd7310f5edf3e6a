#pragma once

// The cable's control channel (type-31 frames) and the link mode it leaves the cable in:
//   00 m (set mode) -> 02 m;   03 (version) -> 04 v0 v1 v2 v3 v4.
// The link mode becomes whatever the cable acknowledged; a request left unanswered changes nothing.
// It also judges, for every frame a bus module wants to send, whether the cable may speak now.
//
// Owner: the simulator. The port's reader thread hands it the host's control frames; the module
// scheduler and test threads ask it to send module frames; any thread changes its settings.
// Lock order: its mutex before the sender's (the paced writer's): answers and module frames are queued
// while it is held, so that module traffic queued after a mode change always follows the change's
// acknowledgement on the line. Nothing else is locked under it; the predicate given to sendIf runs
// under it and must take no lock but leaf ones.

#include "LinkCodec.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace cablesim {

class ControlResponder {
public:
    using Version = std::array<std::uint8_t, 5>;
    // Queues one encoded frame toward the host.
    using Sender = std::function<void(Bytes)>;

    ControlResponder(Sender p_sender, const Version& p_version);

    // One control frame's payload from the host.
    void handle(const Bytes& p_payload);
    // Sends p_frame unless the cable is silent, in mode 0, or p_allowed(mode) says no; true when sent.
    bool sendIf(const std::function<bool(std::uint8_t)>& p_allowed, Bytes p_frame);
    // Whether the cable speaks at all in its current mode: not silent and not in mode 0.
    bool speaking(const std::function<bool(std::uint8_t)>& p_allowed) const;
    // A cable without power forgets its mode.
    void forgetMode();

    std::uint8_t linkMode() const;
    bool waitForLinkMode(std::uint8_t p_mode, std::chrono::milliseconds p_timeout) const;
    void setAckEnabled(bool p_enabled);
    // nullopt leaves requests for p_requested unanswered; another value acknowledges that mode instead.
    void setModeReply(std::uint8_t p_requested, std::optional<std::uint8_t> p_answer);
    void clearModeReplies();
    void setVersion(const Version& p_version);
    void setVersionEnabled(bool p_enabled);
    void setSilent(bool p_silent);

private:
    bool speakingLocked(const std::function<bool(std::uint8_t)>& p_allowed) const;

    const Sender m_sender;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_modeChanged;
    std::uint8_t m_linkMode = 0;
    bool m_ackEnabled = true;
    bool m_versionEnabled = true;
    bool m_silent = false;
    Version m_version;
    std::map<std::uint8_t, std::optional<std::uint8_t>> m_modeReplies;
};

} // namespace cablesim
