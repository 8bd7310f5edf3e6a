#include "adapter/j1939/AddressClaimer.h"

#include <array>

namespace velkorrp::j1939 {

std::uint64_t AddressClaimer::nameOf(std::span<const std::uint8_t> p_bytes) {
    std::uint64_t name = 0;
    for (std::size_t i = 0; i < FRAME_DATA_SIZE; ++i) {
        name |= std::uint64_t{p_bytes[i]} << (8 * i);
    }
    return name;
}

Frame AddressClaimer::claimFrame(std::uint8_t p_source, std::uint64_t p_name) {
    std::array<std::uint8_t, FRAME_DATA_SIZE> data{};
    for (std::size_t i = 0; i < FRAME_DATA_SIZE; ++i) {
        data[i] = static_cast<std::uint8_t>(p_name >> (8 * i));
    }
    return Frame::make(CLAIM_PRIORITY, PGN_ADDRESS_CLAIMED, p_source, GLOBAL_ADDRESS, data);
}

bool AddressClaimer::claim(HolderId p_holder, std::uint8_t p_address, std::uint64_t p_name, TimePoint p_now,
                           Actions& p_out) {
    if (p_address > HIGHEST_CLAIMABLE_ADDRESS) {
        return false;
    }
    m_lost.erase({p_holder, p_address});
    const auto found = m_claims.find(p_address);
    if (found != m_claims.end() && found->second.holder != p_holder) {
        if (found->second.name <= p_name) {
            // The address stays with the other holder, whose claim would win on the bus.
            lose(p_address, Claim{p_holder, p_name, State::Claiming, p_now}, p_out);
            return true;
        }
        lose(p_address, found->second, p_out);
    }
    m_claims[p_address] = Claim{p_holder, p_name, State::Claiming, p_now + CLAIM_WAIT};
    p_out.send.push_back(claimFrame(p_address, p_name));
    return true;
}

void AddressClaimer::lose(std::uint8_t p_address, const Claim& p_claim, Actions& p_out) {
    p_out.send.push_back(claimFrame(NULL_ADDRESS, p_claim.name));
    p_out.claims.push_back({p_claim.holder, p_address, ClaimResult::Lost});
    m_lost[{p_claim.holder, p_address}] = p_claim.name;
}

void AddressClaimer::release(HolderId p_holder, std::uint8_t p_address) {
    m_lost.erase({p_holder, p_address});
    const auto found = m_claims.find(p_address);
    if (found != m_claims.end() && found->second.holder == p_holder) {
        m_claims.erase(found);
    }
}

void AddressClaimer::releaseAll(HolderId p_holder) {
    std::erase_if(m_claims, [p_holder](const auto& p_entry) { return p_entry.second.holder == p_holder; });
    std::erase_if(m_lost, [p_holder](const auto& p_entry) { return p_entry.first.holder == p_holder; });
}

Actions AddressClaimer::onFrame(const Frame& p_frame, TimePoint p_now) {
    static_cast<void>(p_now);
    Actions out;
    if (p_frame.pgn == PGN_ADDRESS_CLAIMED && p_frame.length == FRAME_DATA_SIZE) {
        const auto found = m_claims.find(p_frame.source);
        if (found == m_claims.end()) {
            return out;
        }
        const std::uint64_t theirs = nameOf(p_frame.data());
        if (theirs == found->second.name) {
            return out; // our own claim, as the bus shows it back
        }
        if (theirs < found->second.name) {
            const Claim lost = found->second;
            m_claims.erase(found);
            lose(p_frame.source, lost, out);
        } else {
            out.send.push_back(claimFrame(p_frame.source, found->second.name));
        }
        return out;
    }
    if (p_frame.pgn == PGN_REQUEST && p_frame.length >= 3 && readPgn(p_frame.data()) == PGN_ADDRESS_CLAIMED) {
        if (p_frame.destination == GLOBAL_ADDRESS) {
            for (const auto& [address, claim] : m_claims) {
                out.send.push_back(claimFrame(address, claim.name));
            }
            for (const auto& [key, name] : m_lost) {
                out.send.push_back(claimFrame(NULL_ADDRESS, name));
            }
        } else if (const auto found = m_claims.find(p_frame.destination); found != m_claims.end()) {
            out.send.push_back(claimFrame(found->first, found->second.name));
        }
    }
    return out;
}

Actions AddressClaimer::onTime(TimePoint p_now) {
    Actions out;
    for (auto& [address, claim] : m_claims) {
        if (claim.state == State::Claiming && claim.due <= p_now) {
            claim.state = State::Claimed;
            out.claims.push_back({claim.holder, address, ClaimResult::Claimed});
        }
    }
    return out;
}

std::optional<TimePoint> AddressClaimer::deadline() const {
    std::optional<TimePoint> earliest;
    for (const auto& [address, claim] : m_claims) {
        if (claim.state == State::Claiming && (!earliest || claim.due < *earliest)) {
            earliest = claim.due;
        }
    }
    return earliest;
}

std::optional<AddressClaimer::Holding> AddressClaimer::holding(std::uint8_t p_address) const {
    const auto found = m_claims.find(p_address);
    if (found == m_claims.end()) {
        return std::nullopt;
    }
    return Holding{found->second.holder, found->second.name, found->second.state};
}

} // namespace velkorrp::j1939
