#include "AtaModule.h"

#include "TrafficLog.h"

#include <algorithm>
#include <numeric>

namespace cablesim {

namespace {

bool isTransmitReply(const Bytes& p_message) {
    return p_message.size() >= 2 && p_message[0] == AtaModule::MID_ENGINE && p_message[1] == 240;
}

} // namespace

AtaModule::AtaModule() {
    // Engine (MID 128) road speed and related parameters, as recorded on a truck.
    m_periodic.push_back({0x80, 0x54, 0x00, 0xBE, 0x00, 0x00, 0x28, 0xC3, 0x5B, 0x00, 0x5C, 0x00});
}

bool AtaModule::hasValidChecksum(const Bytes& p_payload) {
    const unsigned sum = std::accumulate(p_payload.begin(), p_payload.end(), 0U);
    return p_payload.size() >= 2 && (sum & 0xFFU) == 0;
}

void AtaModule::setPeriodicMessages(std::vector<Bytes> p_messages) {
    std::erase_if(p_messages, [](const Bytes& p_message) {
        return p_message.empty() || p_message.size() > 254 || isTransmitReply(p_message);
    });
    std::lock_guard lock(m_mutex);
    m_periodic = std::move(p_messages);
    m_next = 0;
}

std::size_t AtaModule::loadPeriodicFromFile(const std::string& p_path) {
    std::vector<Bytes> messages = TrafficLog::readJ1708(p_path);
    std::erase_if(messages, [](const Bytes& p_message) {
        return p_message[0] != MID_ENGINE || isTransmitReply(p_message);
    });
    const std::size_t count = messages.size();
    setPeriodicMessages(std::move(messages));
    return count;
}

void AtaModule::setAnswerRequest(bool p_answer) {
    std::lock_guard lock(m_mutex);
    m_answerRequest = p_answer;
}

void AtaModule::setAnswerHighSpeed(bool p_answer) {
    std::lock_guard lock(m_mutex);
    m_answerHighSpeed = p_answer;
}

bool AtaModule::send(const Bytes& p_message) {
    Bytes payload = p_message;
    payload.push_back(j1708Checksum(p_message));
    return emit(payload);
}

void AtaModule::onHostFrame(const Bytes& p_payload) {
    if (!hasValidChecksum(p_payload)) {
        return;
    }
    const Bytes message(p_payload.begin(), p_payload.end() - 1);
    bool answerRequest = false;
    bool answerHighSpeed = false;
    {
        std::lock_guard lock(m_mutex);
        answerRequest = m_answerRequest;
        answerHighSpeed = m_answerHighSpeed;
    }
    if (answerRequest && message == Bytes{172, MID_ENGINE, 240, MID_ENGINE}) {
        send({MID_ENGINE, 240, MID_ENGINE, 1});
        return;
    }
    if (answerHighSpeed && message.size() == 6 && message[0] == MID_HOST && message[1] == 254 &&
        (message[2] == MID_ENGINE || message[2] == MID_OTHER) && message[3] == 2 && message[4] == 108 &&
        message[5] == 125) {
        send({message[2], 254, MID_HOST, 3, 108, 125, 0});
    }
}

void AtaModule::onTick() {
    Bytes message;
    {
        std::lock_guard lock(m_mutex);
        if (m_periodic.empty()) {
            return;
        }
        message = m_periodic[m_next];
        m_next = (m_next + 1) % m_periodic.size();
    }
    send(message);
}

} // namespace cablesim
