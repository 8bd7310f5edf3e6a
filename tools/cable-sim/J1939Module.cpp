#include "J1939Module.h"

#include "TrafficLog.h"

#include <algorithm>

namespace cablesim {

J1939Module::J1939Module() {
    // Electronic engine controller 1 from the engine (source 0), as recorded on a truck.
    m_periodic.push_back(CanFrame{0x0CF00400, {0xF8, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xFE}});
}

bool J1939Module::isTransmitReply(const CanFrame& p_frame) {
    return p_frame.pgn() == REPLY_PGN && p_frame.source() == REPLY_SOURCE && p_frame.destination() == 0xFF &&
           p_frame.data.size() >= 8 && p_frame.data[0] == 10 && p_frame.data[1] == 1 &&
           p_frame.data[6] == 0 && p_frame.data[7] == 0;
}

bool J1939Module::isRequest(const CanFrame& p_frame) {
    return p_frame.pgn() == REQUEST_PGN && p_frame.source() == REQUEST_SOURCE && p_frame.data.size() >= 2 &&
           p_frame.data[0] == 10 && p_frame.data[1] == 1;
}

CanFrame J1939Module::requestReply() {
    return CanFrame::j1939(6, REPLY_PGN, REPLY_SOURCE, 0xFF, {10, 1, 1, 2, 3, 4, 0, 0});
}

void J1939Module::setPeriodicFrames(std::vector<CanFrame> p_frames) {
    std::erase_if(p_frames, [](const CanFrame& p_frame) { return isTransmitReply(p_frame); });
    std::lock_guard lock(m_mutex);
    m_periodic = std::move(p_frames);
    m_next = 0;
}

std::size_t J1939Module::loadPeriodicFromLog(const std::string& p_path) {
    std::vector<CanFrame> frames = TrafficLog::readJ1939(p_path);
    std::erase_if(frames,
                  [](const CanFrame& p_frame) { return p_frame.source() != 0 || isTransmitReply(p_frame); });
    const std::size_t count = frames.size();
    setPeriodicFrames(keepBroadcastsTogether(std::move(frames)));
    return count;
}

std::vector<CanFrame> J1939Module::keepBroadcastsTogether(std::vector<CanFrame> p_frames) {
    constexpr std::uint8_t CONNECTION = 0xEC;
    constexpr std::uint8_t PACKET = 0xEB;
    constexpr std::uint8_t BAM = 0x20;
    std::vector<CanFrame> ordered;
    ordered.reserve(p_frames.size());
    std::vector<bool> placed(p_frames.size(), false);
    for (std::size_t i = 0; i < p_frames.size(); ++i) {
        if (placed[i]) {
            continue;
        }
        const CanFrame& frame = p_frames[i];
        ordered.push_back(frame);
        if (frame.pduFormat() != CONNECTION || frame.data.size() < 4 || frame.data[0] != BAM) {
            continue;
        }
        // The broadcast's packets: the next ones of its sender to its destination, in order.
        std::size_t wanted = frame.data[3];
        for (std::size_t j = i + 1; j < p_frames.size() && wanted > 0; ++j) {
            const CanFrame& packet = p_frames[j];
            if (!placed[j] && packet.pduFormat() == PACKET && packet.source() == frame.source() &&
                packet.destination() == frame.destination()) {
                ordered.push_back(packet);
                placed[j] = true;
                --wanted;
            }
        }
    }
    return ordered;
}

void J1939Module::addReply(Match p_match, std::vector<CanFrame> p_replies) {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(Reply{std::move(p_match), std::move(p_replies)});
}

void J1939Module::clearReplies() {
    std::lock_guard lock(m_mutex);
    m_replies.clear();
}

void J1939Module::setAnswerRequest(bool p_answer) {
    std::lock_guard lock(m_mutex);
    m_answerRequest = p_answer;
}

void J1939Module::onHostFrame(const Bytes& p_payload) {
    const std::optional<CanFrame> frame = CanFrame::fromPayload(p_payload);
    if (!frame) {
        return;
    }
    std::vector<CanFrame> answers;
    {
        std::lock_guard lock(m_mutex);
        if (m_answerRequest && isRequest(*frame)) {
            answers.push_back(requestReply());
        }
        for (const Reply& reply : m_replies) {
            if (reply.match(*frame)) {
                answers.insert(answers.end(), reply.frames.begin(), reply.frames.end());
            }
        }
    }
    for (const CanFrame& answer : answers) {
        send(answer);
    }
}

void J1939Module::onTick() {
    CanFrame frame;
    {
        std::lock_guard lock(m_mutex);
        if (m_periodic.empty()) {
            return;
        }
        frame = m_periodic[m_next];
        m_next = (m_next + 1) % m_periodic.size();
    }
    send(frame);
}

} // namespace cablesim
