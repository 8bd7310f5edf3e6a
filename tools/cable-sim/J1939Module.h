#pragma once

#include "BusModule.h"
#include "CanFrame.h"

#include <functional>
#include <mutex>
#include <vector>

namespace cablesim {

// The J1939 bus (link mode 2, type-0 frames).
//  - Periodic traffic from source address 0: one frame per tick, cycling through the list.
//  - The self-test's request (PGN 65314 from 249; the host writes 10, 1, 0, ... as data) is answered
//    from source 33 with PGN 65529 to all (priority 6): data 10, 1, 1, 2, 3, 4, 0, 0.
//  - Tests can add their own answers: addReply(match, frames).
// A host frame reaches the module as its 13-byte payload, read with CanFrame::fromPayload (a PDU2
// frame carries no destination on the wire).
class J1939Module : public BusModule {
public:
    using Match = std::function<bool(const CanFrame&)>;

    static constexpr std::uint32_t REQUEST_PGN = 0xFF22;
    static constexpr std::uint8_t REQUEST_SOURCE = 0xF9;
    static constexpr std::uint32_t REPLY_PGN = 0xFFF9;
    static constexpr std::uint8_t REPLY_SOURCE = 0x21;

    J1939Module();

    std::uint8_t frameType() const override { return CABLE_FRAME; }
    bool activeIn(std::uint8_t p_linkMode) const override { return p_linkMode == 2; }
    void onHostFrame(const Bytes& p_payload) override;
    void onTick() override;

    // Periodic frames. Frames that the self-test would take for its transmit reply are left out.
    void setPeriodicFrames(std::vector<CanFrame> p_frames);
    // The recorded frames whose source address is 0; returns how many were taken. Each BAM's packets
    // follow its announcement directly: sent one a tick, they arrive as far apart as J1939-21 allows,
    // where in recorded order the engine's other frames between them would hold them over a second
    // apart (longer than a receiver waits).
    std::size_t loadPeriodicFromLog(const std::string& p_path);
    static std::vector<CanFrame> keepBroadcastsTogether(std::vector<CanFrame> p_frames);

    void addReply(Match p_match, std::vector<CanFrame> p_replies);
    void clearReplies();
    void setAnswerRequest(bool p_answer); // the built-in answer to the self-test request (on by default)

    // Sends one frame now (subject to mode and silence); false when it was not sent.
    bool send(const CanFrame& p_frame) { return emit(p_frame.toPayload()); }

    // What the self-test accepts as its transmit reply.
    static bool isTransmitReply(const CanFrame& p_frame);
    static bool isRequest(const CanFrame& p_frame);
    static CanFrame requestReply();

private:
    struct Reply {
        Match match;
        std::vector<CanFrame> frames;
    };

    mutable std::mutex m_mutex;
    std::vector<CanFrame> m_periodic;
    std::size_t m_next = 0;
    std::vector<Reply> m_replies;
    bool m_answerRequest = true;
};

} // namespace cablesim
