/*
 * Frames J1708 messages and watches both directions for the exchange that changes the cable's link
 * mode. Requests are recognised in encode and followUp, which alter the encoded bytes and leave
 * the client's message as it is. Received messages go through the base class's decoding first;
 * decode then chooses a switch under the pattern lock and carries it out after releasing it. A
 * failed switch up still changes the message, so decode blocks its caller until the cable has
 * answered or the wait ends.
 */
#include "adapter/HighSpeedJ1708Protocol.h"

#include "adapter/LibraryGlobals.h"
#include "adapter/LinkModeControl.h"

#include <chrono>
#include <thread>

namespace velkorrp {

namespace {
constexpr std::int32_t NORMAL_LINK_MODE = 5;
constexpr std::int32_t HIGH_SPEED_LINK_MODE = 7;
constexpr std::int32_t ACK_SECONDS = 1;
// The cable needs this pause after the reply before it takes the switch up.
constexpr std::chrono::milliseconds SWITCH_UP_PAUSE{100};
constexpr std::size_t PATTERN_SIZE = 7;
// Counted from the MID, this index fits both directions: the 9 in the request 182, 254, MID, 2,
// 108, 9 once its priority is gone, and the 125 in the reply MID, 254, 182, 3, 108, 125, 0.
constexpr std::size_t REWRITTEN_BYTE = 5;
constexpr std::size_t TARGET_MID_BYTE = 2;
constexpr std::uint8_t HIGH_SPEED_REQUEST = 125;
constexpr std::uint8_t CLIENT_REPLY = 9;
constexpr std::size_t REFUSAL_BYTE = 6;
constexpr std::uint8_t SWITCH_REFUSED = 21;
constexpr std::uint8_t SECOND_TARGET_MID = 128;
constexpr std::uint32_t ZERO_MESSAGES_BEFORE_SWITCH_DOWN = 2;
} // namespace

HighSpeedJ1708Protocol::HighSpeedJ1708Protocol() = default;

bool HighSpeedJ1708Protocol::matchesUpRequest(const Message& p_message) const {
    return p_message.matchesMasked(m_upRequest128, m_upRequestMask) ||
           p_message.matchesMasked(m_upRequest143, m_upRequestMask);
}

// With checksum handling on, a request to 128 leaves as 182, 254, 128, 2, 108, 125, 225: the first
// six bytes sum to 799, which is 31 modulo 256, and 256 - 31 is 225.
void HighSpeedJ1708Protocol::rewriteRequest(std::vector<std::uint8_t>& p_out) {
    if (p_out.size() <= REWRITTEN_BYTE) {
        return;
    }
    p_out[REWRITTEN_BYTE] = HIGH_SPEED_REQUEST;
    p_out.pop_back();
    p_out.push_back(checksum(p_out));
}

void HighSpeedJ1708Protocol::renewChecksum(Message& p_message) {
    std::vector<std::uint8_t>& data = p_message.data();
    if (data.empty()) {
        return;
    }
    data.pop_back();
    data.push_back(checksum(data));
}

bool HighSpeedJ1708Protocol::encode(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    encodeWithMode(p_message, p_out, checksumMode());
    if (matchesUpRequest(p_message)) {
        rewriteRequest(p_out);
    }
    return true;
}

bool HighSpeedJ1708Protocol::followUp(const Message& p_message, std::vector<std::uint8_t>& p_out) {
    // A request to 143 goes out a second time, to 128.
    if (!p_message.matchesMasked(m_upRequest143, m_upRequestMask)) {
        return false;
    }
    encodeWithMode(p_message, p_out, checksumMode());
    if (p_out.size() > REWRITTEN_BYTE) {
        p_out[TARGET_MID_BYTE] = SECOND_TARGET_MID;
    }
    // Comes after the MID change so that the new checksum covers both altered bytes.
    rewriteRequest(p_out);
    return true;
}

bool HighSpeedJ1708Protocol::decode(std::span<const std::uint8_t> p_in, Message& p_message) {
    Switch action = Switch::None;
    std::int32_t mode = CHECKSUM_ON;
    {
        // One checksum mode and one set of patterns for the whole message.
        std::lock_guard<std::mutex> lock(m_patternMutex);
        mode = checksumMode();
        if (!decodeWithMode(p_in, p_message, mode)) {
            return false;
        }
        std::uint32_t zeroMessages = 0;
        if (p_message.isAllZero()) {
            // The third all-zero message in a row gives 3, which exceeds the limit of 2 and
            // selects the switch down.
            zeroMessages = ++g_zeroMessageCount;
        } else {
            g_zeroMessageCount = 0;
        }
        if (p_message.matchesMasked(m_upReply128, m_upReplyMask) ||
            p_message.matchesMasked(m_upReply143, m_upReplyMask)) {
            p_message.data()[REWRITTEN_BYTE] = CLIENT_REPLY;
            // With handling off the message still ends in its checksum, which no longer fits the
            // changed byte. With handling on the checksum is already stripped, and renewing it
            // would overwrite data.
            if (mode == CHECKSUM_OFF) {
                renewChecksum(p_message);
            }
            action = Switch::Up;
        } else if (p_message.matchesMasked(m_downNotice128, m_downNoticeMask) ||
                   p_message.matchesMasked(m_downNotice143, m_downNoticeMask) ||
                   zeroMessages > ZERO_MESSAGES_BEFORE_SWITCH_DOWN) {
            g_zeroMessageCount = 0;
            action = Switch::Down;
        }
    }
    // The switches wait for the cable without the pattern lock, so a client's setChecksumMode is
    // never held up by them.
    if (action == Switch::Up && !switchUp()) {
        // Without a device or a matching acknowledgement in time, the reply's data ends in 9, 21
        // instead of 9, 0; the client still receives it.
        p_message.data()[REFUSAL_BYTE] = SWITCH_REFUSED;
        if (mode == CHECKSUM_OFF) {
            renewChecksum(p_message);
        }
    } else if (action == Switch::Down) {
        switchDown();
    }
    return true;
}

bool HighSpeedJ1708Protocol::switchUp() {
    LinkModeControl* link = device();
    if (link == nullptr) {
        return false;
    }
    std::this_thread::sleep_for(SWITCH_UP_PAUSE);
    link->sendModeRequest(HIGH_SPEED_LINK_MODE);
    return link->waitForModeAck(HIGH_SPEED_LINK_MODE, ACK_SECONDS);
}

bool HighSpeedJ1708Protocol::switchDown() {
    LinkModeControl* link = device();
    if (link == nullptr) {
        return false;
    }
    link->sendModeRequest(NORMAL_LINK_MODE);
    return link->waitForModeAck(NORMAL_LINK_MODE, ACK_SECONDS);
}

// Mode and pattern lengths change under one lock, so decode cannot pair a new mode with old
// patterns. The size tests make a repeated call change nothing: a second switch off finds 8 bytes
// and adds none. One size stands for all six vectors because they grow and shrink together.
void HighSpeedJ1708Protocol::setChecksumMode(std::int32_t p_mode) {
    std::lock_guard<std::mutex> lock(m_patternMutex);
    J1708Protocol::setChecksumMode(p_mode);
    std::vector<std::uint8_t>* const received[] = {&m_upReply128,    &m_upReply143,    &m_upReplyMask,
                                                   &m_downNotice128, &m_downNotice143, &m_downNoticeMask};
    if (p_mode == CHECKSUM_OFF && m_upReply128.size() == PATTERN_SIZE) {
        for (std::vector<std::uint8_t>* pattern : received) {
            pattern->push_back(0);
        }
    } else if (p_mode == CHECKSUM_ON && m_upReply128.size() == PATTERN_SIZE + 1) {
        for (std::vector<std::uint8_t>* pattern : received) {
            pattern->pop_back();
        }
    }
}

} // namespace velkorrp
