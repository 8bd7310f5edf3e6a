#pragma once

#include "adapter/j1939/Frame.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace velkorrp::j1939 {

// Address claiming after J1939-81 for the addresses this side's holders (its clients) claim, several a
// holder. A state machine without threads or clocks of its own:
//
//   claim(holder, address, name, now)  send Address Claimed and wait CLAIM_WAIT for a contest
//   release(holder, address)           give an address up (releaseAll: all of a holder's)
//   onFrame(frame, now)                a received frame (Address Claimed, Request)
//   onTime(now)                        call it at deadline() (or later)
//
// Each returns the frames to write and ClaimOutcomes: Claimed once the wait passed, Lost when a lower
// NAME claims the address (now or later). Address Claimed goes out with priority 6 to 255 from the
// address, the NAME as data (least significant byte first); a lost claim sends Cannot Claim Address
// (from 254, our NAME). A competitor with a higher NAME is answered with our claim again and the
// address stays ours (the wait is not restarted). A Request for Address Claimed to 255 is answered
// with a claim for every address held or being claimed and a Cannot Claim for every NAME that lost its
// address and was not released; one to an address of ours with that address's claim.
//
// On this side, two holders claiming one address contest it by NAME as two devices would: the lower
// keeps or takes it and the other loses it.
class AddressClaimer {
public:
    // J1939-81: a claim is the claimer's once 250 ms passed without a contending claim.
    static constexpr std::chrono::milliseconds CLAIM_WAIT{250};
    static constexpr std::uint8_t CLAIM_PRIORITY = 6;

    enum class State { Claiming, Claimed };

    // False (and nothing to do) for an address above 253.
    bool claim(HolderId p_holder, std::uint8_t p_address, std::uint64_t p_name, TimePoint p_now, Actions& p_out);
    void release(HolderId p_holder, std::uint8_t p_address);
    void releaseAll(HolderId p_holder);

    Actions onFrame(const Frame& p_frame, TimePoint p_now);
    Actions onTime(TimePoint p_now);
    std::optional<TimePoint> deadline() const;

    // Who holds or claims the address, and how far the claim is; none when nobody does.
    struct Holding {
        HolderId holder{0};
        std::uint64_t name{0};
        State state{State::Claiming};
    };
    std::optional<Holding> holding(std::uint8_t p_address) const;
    std::size_t lostCount() const { return m_lost.size(); }

    static Frame claimFrame(std::uint8_t p_source, std::uint64_t p_name);
    // A NAME from its eight bytes as the bus carries them, least significant first (p_bytes holds at
    // least eight).
    static std::uint64_t nameOf(std::span<const std::uint8_t> p_bytes);

private:
    struct Claim {
        HolderId holder{0};
        std::uint64_t name{0};
        State state{State::Claiming};
        TimePoint due{};
    };
    struct LostKey {
        HolderId holder;
        std::uint8_t address;
        auto operator<=>(const LostKey&) const = default;
    };

    void lose(std::uint8_t p_address, const Claim& p_claim, Actions& p_out);

    std::map<std::uint8_t, Claim> m_claims;
    // NAMEs that lost their address, until their holder releases it.
    std::map<LostKey, std::uint64_t> m_lost;
};

} // namespace velkorrp::j1939
