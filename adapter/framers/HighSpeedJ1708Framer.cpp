#include "adapter/framers/HighSpeedJ1708Framer.h"

namespace velkorrp {

namespace {
constexpr std::size_t PATTERN_SIZE = 7;
constexpr std::size_t REWRITTEN_BYTE = 5;
constexpr std::size_t TARGET_MID_BYTE = 2;
constexpr std::uint8_t HIGH_SPEED_REQUEST = 125;
constexpr std::uint8_t CLIENT_REPLY = 9;
constexpr std::size_t REFUSAL_BYTE = 6;
constexpr std::uint8_t SWITCH_REFUSED = 21;
constexpr std::uint8_t SECOND_TARGET_MID = 128;
constexpr std::uint32_t ZERO_MESSAGES_BEFORE_SWITCH_DOWN = 2;
} // namespace

HighSpeedJ1708Framer::HighSpeedJ1708Framer() = default;

bool HighSpeedJ1708Framer::matchesUpRequest(const Message& p_message) const {
    return p_message.matchesMasked(UP_REQUEST_128, UP_REQUEST_MASK) ||
           p_message.matchesMasked(UP_REQUEST_143, UP_REQUEST_MASK);
}

void HighSpeedJ1708Framer::rewriteRequest(std::vector<std::uint8_t>& p_out) {
    if (p_out.size() <= REWRITTEN_BYTE) {
        return;
    }
    p_out[REWRITTEN_BYTE] = HIGH_SPEED_REQUEST;
    p_out.pop_back();
    p_out.push_back(checksum(p_out));
}

void HighSpeedJ1708Framer::renewChecksum(Message& p_message) {
    std::vector<std::uint8_t>& data = p_message.data();
    if (data.empty()) {
        return;
    }
    data.pop_back();
    data.push_back(checksum(data));
}

bool HighSpeedJ1708Framer::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    encodeWith(p_message, p_out, checksumHandling());
    if (matchesUpRequest(p_message)) {
        rewriteRequest(p_out);
    }
    return true;
}

bool HighSpeedJ1708Framer::followUp(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    // A request to 143 goes out a second time, to 128.
    if (!p_message.matchesMasked(UP_REQUEST_143, UP_REQUEST_MASK)) {
        return false;
    }
    encodeWith(p_message, p_out, checksumHandling());
    if (p_out.size() > REWRITTEN_BYTE) {
        p_out[TARGET_MID_BYTE] = SECOND_TARGET_MID;
    }
    rewriteRequest(p_out);
    return true;
}

Decoded HighSpeedJ1708Framer::decode(std::span<const std::uint8_t> p_in, const FilterSet& p_filters,
                                     Message& p_message) {
    // One checksum setting and one set of patterns for the whole message.
    const std::lock_guard<std::mutex> lock(m_patternMutex);
    const bool checksumOn = checksumHandling();
    if (!decodeWith(p_in, p_filters, p_message, checksumOn)) {
        return {};
    }
    m_zeroMessages = p_message.isAllZero() ? m_zeroMessages + 1 : 0;
    if (p_message.matchesMasked(m_upReply128, m_upReplyMask) ||
        p_message.matchesMasked(m_upReply143, m_upReplyMask)) {
        p_message.data()[REWRITTEN_BYTE] = CLIENT_REPLY;
        if (!checksumOn) {
            renewChecksum(p_message);
        }
        return {true, LinkAction::SwitchUp};
    }
    if (p_message.matchesMasked(m_downNotice128, m_downNoticeMask) ||
        p_message.matchesMasked(m_downNotice143, m_downNoticeMask) ||
        m_zeroMessages > ZERO_MESSAGES_BEFORE_SWITCH_DOWN) {
        m_zeroMessages = 0;
        return {true, LinkAction::SwitchDown};
    }
    return {true, LinkAction::None};
}

void HighSpeedJ1708Framer::markSwitchRefused(Message& p_message) {
    // The up-reply as decoded (no time yet): seven bytes, or eight with the checksum it keeps while
    // checksum handling is off.
    const std::size_t length = p_message.data().size();
    if (length != PATTERN_SIZE && length != PATTERN_SIZE + 1) {
        return;
    }
    p_message.data()[REFUSAL_BYTE] = SWITCH_REFUSED;
    if (length == PATTERN_SIZE + 1) {
        renewChecksum(p_message);
    }
}

void HighSpeedJ1708Framer::setChecksumHandling(bool p_on) {
    const std::lock_guard<std::mutex> lock(m_patternMutex);
    J1708Framer::setChecksumHandling(p_on);
    std::vector<std::uint8_t>* const received[] = {&m_upReply128,    &m_upReply143,    &m_upReplyMask,
                                                   &m_downNotice128, &m_downNotice143, &m_downNoticeMask};
    if (!p_on && m_upReply128.size() == PATTERN_SIZE) {
        for (std::vector<std::uint8_t>* pattern : received) {
            pattern->push_back(0);
        }
    } else if (p_on && m_upReply128.size() == PATTERN_SIZE + 1) {
        for (std::vector<std::uint8_t>* pattern : received) {
            pattern->pop_back();
        }
    }
}

} // namespace velkorrp
