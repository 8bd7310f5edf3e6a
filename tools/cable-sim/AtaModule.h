#pragma once

#include "BusModule.h"

#include <mutex>
#include <vector>

namespace cablesim {

// The J1708 / ATA bus (link modes 5 and 7, type-1 frames; every payload ends with its checksum).
// Modules MID 128 and MID 143:
//  - MID 128 sends periodic messages (never with 240 as first data byte, which is what the
//    self-test waits for after its request);
//  - the request 172, 128, 240, 128 is answered by MID 128 with 128, 240, 128, 1;
//  - the high-speed exchange: 182, 254, 128|143, 2, 108, 125 is answered by the addressed module
//    with mid, 254, 182, 3, 108, 125, 0; the host then asks the cable for link mode 7, which the
//    simulator acknowledges unless told otherwise (CableSimulator::setModeReply(7, 5 or nullopt));
//  - sendDownNotice(mid, x) sends mid, 254, 182, 3, 108, 49, x.
// Host frames with a bad checksum are ignored.
class AtaModule : public BusModule {
public:
    static constexpr std::uint8_t MID_ENGINE = 128;
    static constexpr std::uint8_t MID_OTHER = 143;
    static constexpr std::uint8_t MID_HOST = 182;

    AtaModule();

    std::uint8_t frameType() const override { return J1708_FRAME; }
    bool activeIn(std::uint8_t p_linkMode) const override { return p_linkMode == 5 || p_linkMode == 7; }
    void onHostFrame(const Bytes& p_payload) override;
    void onTick() override;

    // Messages MID first, without checksum; one per tick, cycling. Messages of MID 128 with 240 as
    // first data byte are left out.
    void setPeriodicMessages(std::vector<Bytes> p_messages);
    // The recorded MID-128 messages; returns how many were taken.
    std::size_t loadPeriodicFromFile(const std::string& p_path);

    void setAnswerRequest(bool p_answer);   // the self-test request (default on)
    void setAnswerHighSpeed(bool p_answer); // the high-speed exchange (default on)

    // Sends message + checksum now (subject to mode and silence).
    bool send(const Bytes& p_message);
    bool sendDownNotice(std::uint8_t p_mid, std::uint8_t p_last) {
        return send({p_mid, 254, MID_HOST, 3, 108, 49, p_last});
    }

    static bool hasValidChecksum(const Bytes& p_payload);

private:
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_periodic;
    std::size_t m_next = 0;
    bool m_answerRequest = true;
    bool m_answerHighSpeed = true;
};

} // namespace cablesim
