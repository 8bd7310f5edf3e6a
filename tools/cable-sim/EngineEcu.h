#pragma once

#include "BusModule.h"
#include "CanFrame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cablesim {

// The engine's active faults, the one list that its DM1 and the UDS ECU's fault memory both report.
struct EngineFault {
    std::uint32_t spn = 0; // 19 bits
    std::uint8_t fmi = 0;  // 5 bits
    std::uint8_t occurrences = 0;
};
inline constexpr std::array<EngineFault, 2> ENGINE_FAULTS{{
    {110, 0, 3}, // coolant temperature above normal, seen 3 times
    {100, 1, 1}, // oil pressure below normal, seen once
}};

// A fault as J1939-73 writes its DTC: SPN bits 7..0, SPN bits 15..8, SPN bits 18..16 over the FMI.
constexpr std::array<std::uint8_t, 3> dtcOf(const EngineFault& p_fault) {
    return {static_cast<std::uint8_t>(p_fault.spn), static_cast<std::uint8_t>(p_fault.spn >> 8),
            static_cast<std::uint8_t>(((p_fault.spn >> 16) & 7U) << 5 | (p_fault.fmi & 0x1FU))};
}

// The DM1 of those faults: the lamps (amber warning on, no flashing), then each DTC with its occurrence
// count (conversion method 0).
constexpr std::array<std::uint8_t, 2 + 4 * ENGINE_FAULTS.size()> engineDm1() {
    std::array<std::uint8_t, 2 + 4 * ENGINE_FAULTS.size()> dm1{0x04, 0xFF};
    std::size_t at = 2;
    for (const EngineFault& fault : ENGINE_FAULTS) {
        for (const std::uint8_t byte : dtcOf(fault)) {
            dm1[at++] = byte;
        }
        dm1[at++] = static_cast<std::uint8_t>(fault.occurrences & 0x7FU);
    }
    return dm1;
}

// An engine ECU on the simulated J1939 bus (link mode 2), speaking the network layer a diagnostic
// program needs: address claiming (J1939-81) and the transport protocol (J1939-21), written here for
// the simulator alone, so that it and the library's own code check each other.
//
//  - Address 0 with the fixed NAME below: claimed when the bus comes up (nothing else is sent for
//    250 ms), the claim repeated to every Request for Address Claimed (to 255 or to 0), defended
//    against a higher NAME and given up to a lower one (Cannot Claim Address, from 254; the ECU then
//    stays quiet).
//  - DM1 (PGN 0xFECA), two active faults (ENGINE_FAULTS), 10 bytes as a BAM every second: lamps (amber
//    warning on, no flashing), then SPN 110 (coolant temperature) FMI 0 (above normal) seen 3 times and
//    SPN 100 (oil pressure) FMI 1 (below normal) seen once; off with setDm1(false), as when the recorded traffic plays the engine instead.
//  - The vehicle identification (PGN 0xFEEC): VIN followed by '*', the delimiter J1939-71 puts after
//    each field of a text group: 18 bytes. A Request for it to address 0 from an address that was
//    claimed on the bus is answered by RTS/CTS to the requester; one to 255 with a BAM. A Request for
//    the DM1 is answered with its BAM.
//  - A transport to address 0 is taken (RTS: CTS for as many packets as the RTS allows; BAM from any
//    sender) and kept whole in received(); setTransportAnswer makes it ignore RTSs or abort them.
//  - contend(address): the ECU claims that address too, with a NAME lower than a diagnostic tool's
//    (CONTENDER_NAME unless given), and defends it, so that a tool claiming it loses.
//
// BAM packets go 50 ms apart at least (the ECU runs every TICK); an RTS lets each CTS ask for
// PACKETS_PER_CTS packets, so that a receiver's second window is exercised.
class EngineEcu : public BusModule {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint8_t ADDRESS = 0;
    // Industry group 1 (on-highway), function 0 (engine), manufacturer code 0x123, identity 0x01A2B.
    static constexpr std::uint64_t NAME = 0x1000'0000'2460'1A2BULL;
    static constexpr std::uint64_t CONTENDER_NAME = 0x0000'0000'0000'0001ULL;
    static constexpr std::uint32_t PGN_DM1 = 0xFECA;
    static constexpr std::uint32_t PGN_VEHICLE_IDENTIFICATION = 0xFEEC;
    static constexpr std::uint8_t PACKETS_PER_CTS = 2;
    static constexpr std::chrono::milliseconds TICK{25};
    static constexpr std::chrono::milliseconds DM1_PERIOD{1000};
    static constexpr std::chrono::milliseconds BAM_SPACING{50};
    static constexpr std::array<std::uint8_t, 10> DM1 = engineDm1();
    static constexpr std::string_view VIN{"1VK7A4B05NS123456"};

    // A whole message the ECU took from the host.
    struct Received {
        std::uint32_t pgn = 0;
        std::uint8_t priority = 0;
        std::uint8_t source = 0;
        std::uint8_t destination = 0;
        Bytes data;
        bool operator==(const Received&) const = default;
    };
    enum class TransportAnswer { Normal, Ignore, Abort };

    EngineEcu();

    std::uint8_t frameType() const override { return CABLE_FRAME; }
    bool activeIn(std::uint8_t p_linkMode) const override { return p_linkMode == 2; }
    void onHostFrame(const Bytes& p_payload) override;
    void onTick() override { tick(Clock::now()); }

    // The same with the time given (the simulator's scheduler passes its clock; tests make times up).
    void hostFrame(const CanFrame& p_frame, Clock::time_point p_now);
    void tick(Clock::time_point p_now);

    void setDm1(bool p_on);
    void contend(std::optional<std::uint8_t> p_address, std::uint64_t p_name = CONTENDER_NAME);
    void setTransportAnswer(TransportAnswer p_answer);
    // The next transfer by RTS/CTS leaves packet p_sequence out of its first window (0: none).
    void skipPacketOnce(std::uint8_t p_sequence);
    bool addressLost() const;
    std::vector<Received> received() const;

private:
    struct Outgoing { // a transfer by RTS/CTS to one requester
        std::uint32_t pgn = 0;
        Bytes data;
        Clock::time_point deadline;
    };
    struct Broadcast {
        std::uint32_t pgn = 0;
        Bytes data;
    };
    struct Incoming { // a transport from one sender (BAM or RTS/CTS)
        bool bam = false;
        std::uint32_t pgn = 0;
        std::uint8_t priority = 0;
        std::size_t size = 0;
        std::size_t packets = 0;
        std::size_t perCts = 0;
        std::size_t next = 1;       // the packet expected
        std::size_t windowEnd = 0;  // the last packet the CTS asked for
        Bytes data;
        Clock::time_point deadline;
    };

    void claimFrames(std::vector<CanFrame>& p_out) const;
    void addressClaimed(const CanFrame& p_frame, std::vector<CanFrame>& p_out);
    void request(const CanFrame& p_frame, Clock::time_point p_now, std::vector<CanFrame>& p_out);
    void connection(const CanFrame& p_frame, Clock::time_point p_now, std::vector<CanFrame>& p_out);
    void packet(const CanFrame& p_frame, Clock::time_point p_now, std::vector<CanFrame>& p_out);
    void clearToSend(std::uint8_t p_to, std::size_t p_first, Incoming& p_in, Clock::time_point p_now,
                     std::vector<CanFrame>& p_out);
    bool speaking(Clock::time_point p_now) const;
    void sendAll(const std::vector<CanFrame>& p_frames);

    mutable std::mutex m_mutex;
    bool m_dm1 = true;
    std::optional<std::uint8_t> m_contended;
    std::uint64_t m_contenderName = CONTENDER_NAME;
    TransportAnswer m_answer = TransportAnswer::Normal;
    std::uint8_t m_skip = 0;
    bool m_lost = false;
    std::optional<Clock::time_point> m_claimedAt; // when the ECU sent its claim
    Clock::time_point m_nextDm1{};
    std::map<std::uint8_t, std::uint64_t> m_busClaims; // addresses claimed on the bus, with their NAMEs
    std::map<std::uint8_t, Outgoing> m_outgoing;
    std::deque<Broadcast> m_broadcasts; // the first is being sent
    std::size_t m_broadcastNext = 0;    // its next packet; 0: the announcement is still to go
    Clock::time_point m_broadcastDue{};
    std::map<std::uint16_t, Incoming> m_incoming; // by sender << 8 | destination
    std::vector<Received> m_received;
};

} // namespace cablesim
