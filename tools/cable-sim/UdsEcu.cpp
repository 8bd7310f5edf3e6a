#include "UdsEcu.h"

#include <utility>

namespace cablesim {

UdsEcu::UdsEcu(std::uint8_t p_address) : m_address(p_address) { setInterval(TICK); }

void UdsEcu::sendAll(const std::vector<Bytes>& p_frames) {
    for (const Bytes& data : p_frames) {
        emit(CanFrame{udsResponseId(m_address), data}.toPayload());
    }
}

void UdsEcu::onHostFrame(const Bytes& p_payload) {
    if (const std::optional<CanFrame> frame = CanFrame::fromPayload(p_payload)) {
        hostFrame(*frame, Clock::now());
    }
}

void UdsEcu::hostFrame(const CanFrame& p_frame, Clock::time_point p_now) {
    if (p_frame.id != udsRequestId(m_address)) {
        return;
    }
    std::vector<Bytes> out;
    {
        std::lock_guard lock(m_mutex);
        EcuIsoTp::Received got = m_transport.received(p_frame.data, p_now);
        out = std::move(got.frames);
        if (got.flowControl) {
            m_flowControls.push_back(p_frame.data);
        }
        if (got.request) {
            m_requests.push_back(*got.request);
            if (std::optional<Bytes> response = m_server.answer(*got.request)) {
                std::vector<Bytes> frames;
                if (m_pendingFor && *m_pendingFor == (*got.request)[0]) {
                    frames = m_transport.send(UdsServer::negative((*got.request)[0], UdsServer::RESPONSE_PENDING),
                                              p_now);
                    m_held.push_back({std::move(*response), p_now + PENDING_DELAY});
                } else {
                    frames = m_transport.send(std::move(*response), p_now);
                }
                out.insert(out.end(), frames.begin(), frames.end());
            }
        }
    }
    sendAll(out);
}

void UdsEcu::tick(Clock::time_point p_now) {
    std::vector<Bytes> out;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_held, [&](Held& p_held) {
            if (p_held.due > p_now) {
                return false;
            }
            const std::vector<Bytes> frames = m_transport.send(std::move(p_held.response), p_now);
            out.insert(out.end(), frames.begin(), frames.end());
            return true;
        });
        const std::vector<Bytes> due = m_transport.tick(p_now);
        out.insert(out.end(), due.begin(), due.end());
    }
    sendAll(out);
}

void UdsEcu::setFlow(const EcuIsoTp::Flow& p_flow) {
    std::lock_guard lock(m_mutex);
    m_transport.setFlow(p_flow);
}

EcuIsoTp::Flow UdsEcu::flow() const {
    std::lock_guard lock(m_mutex);
    return m_transport.flow();
}

void UdsEcu::setPendingFor(std::optional<std::uint8_t> p_service) {
    std::lock_guard lock(m_mutex);
    m_pendingFor = p_service;
}

std::vector<Bytes> UdsEcu::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<Bytes> UdsEcu::flowControls() const {
    std::lock_guard lock(m_mutex);
    return m_flowControls;
}

} // namespace cablesim
