#pragma once

#include "BusModule.h"
#include "CanFrame.h"
#include "EcuIsoTp.h"
#include "UdsServer.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace cablesim {

// The identifiers of a UDS ECU at p_address and the tester 0xF1: priority 6, physical addressing.
constexpr std::uint8_t UDS_TESTER = 0xF1;
constexpr std::uint32_t udsRequestId(std::uint8_t p_address) {
    return 0x18DA0000u | (std::uint32_t{p_address} << 8) | UDS_TESTER;
}
constexpr std::uint32_t udsResponseId(std::uint8_t p_address) {
    return 0x18DA0000u | (std::uint32_t{UDS_TESTER} << 8) | p_address;
}

// A UDS ECU on the simulated CAN bus (link mode 2, type-0 frames): the services of UdsServer over the
// transport of EcuIsoTp, with normal fixed addressing and 29-bit identifiers at priority 6: it takes
// the frames to it (its address, 0x00 unless given) from the tester 0xF1, 0x18DA00F1, and answers with
// 0x18DAF100 (0x18DA01F1 and 0x18DAF101 at address 0x01). Frames with any other identifier are not its
// own, so ECUs at different addresses share a bus.
//
// For the tests that check a tester against it:
//  - setFlow: the flow control it answers a first frame with (block size, STmin, one wait first);
//  - setPendingFor(service): its answers to that service come after a response pending (7F sv 78),
//    PENDING_DELAY later;
//  - requests(), flowControls(): every whole request it took, and every flow control frame it got
//    (its data bytes as they came).
// onTick runs every TICK, so a consecutive frame that STmin holds back goes at the first tick after.
class UdsEcu : public BusModule {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint32_t REQUEST_ID = udsRequestId(0);
    static constexpr std::uint32_t RESPONSE_ID = udsResponseId(0);
    static constexpr std::chrono::milliseconds TICK{5};
    static constexpr std::chrono::milliseconds PENDING_DELAY{100};

    explicit UdsEcu(std::uint8_t p_address = 0);
    std::uint8_t address() const { return m_address; }

    std::uint8_t frameType() const override { return CABLE_FRAME; }
    bool activeIn(std::uint8_t p_linkMode) const override { return p_linkMode == 2; }
    void onHostFrame(const Bytes& p_payload) override;
    void onTick() override { tick(Clock::now()); }

    // The same with the time given (the scheduler passes its clock; tests make times up).
    void hostFrame(const CanFrame& p_frame, Clock::time_point p_now);
    void tick(Clock::time_point p_now);

    void setFlow(const EcuIsoTp::Flow& p_flow);
    EcuIsoTp::Flow flow() const;
    void setPendingFor(std::optional<std::uint8_t> p_service);
    std::vector<Bytes> requests() const;
    std::vector<Bytes> flowControls() const;

private:
    struct Held { // an answer that waits behind its response pending
        Bytes response;
        Clock::time_point due;
    };
    void sendAll(const std::vector<Bytes>& p_frames);

    const std::uint8_t m_address;
    mutable std::mutex m_mutex;
    EcuIsoTp m_transport;
    UdsServer m_server;
    std::optional<std::uint8_t> m_pendingFor;
    std::vector<Held> m_held;
    std::vector<Bytes> m_requests;
    std::vector<Bytes> m_flowControls;
};

} // namespace cablesim
