#include "EcuIsoTp.h"

#include <algorithm>
#include <utility>

namespace cablesim {

namespace {

constexpr std::uint8_t SINGLE = 0x0, FIRST = 0x1, CONSECUTIVE = 0x2, FLOW = 0x3;
constexpr std::uint8_t CONTINUE = 0, WAIT = 1; // and 2, overflow, which ends a message as any other status does
constexpr std::size_t FRAME_SIZE = 8;
constexpr std::size_t SINGLE_MAX = 7;
constexpr std::size_t FIRST_DATA = 6;
constexpr std::size_t CONSECUTIVE_DATA = 7;

std::uint8_t kindOf(const Bytes& p_data) { return static_cast<std::uint8_t>(p_data[0] >> 4); }

} // namespace

std::chrono::microseconds EcuIsoTp::separation(std::uint8_t p_stMin) {
    if (p_stMin <= 0x7F) {
        return std::chrono::milliseconds(p_stMin);
    }
    if (p_stMin >= 0xF1 && p_stMin <= 0xF9) {
        return std::chrono::microseconds((p_stMin - 0xF0) * 100);
    }
    return std::chrono::milliseconds(0x7F);
}

Bytes EcuIsoTp::padded(Bytes p_frame) {
    p_frame.resize(FRAME_SIZE, PADDING);
    return p_frame;
}

Bytes EcuIsoTp::flowFrame(std::uint8_t p_status) const {
    return padded({static_cast<std::uint8_t>(FLOW << 4 | p_status), m_flow.blockSize, m_flow.stMin});
}

EcuIsoTp::Received EcuIsoTp::received(const Bytes& p_data, Clock::time_point p_now) {
    Received out;
    if (p_data.empty()) {
        return out;
    }
    switch (kindOf(p_data)) {
    case SINGLE: {
        const std::size_t length = p_data[0] & 0x0FU;
        if (length == 0 || length > SINGLE_MAX || p_data.size() < length + 1) {
            break;
        }
        m_rx.reset();
        out.request = Bytes(p_data.begin() + 1, p_data.begin() + 1 + static_cast<std::ptrdiff_t>(length));
        break;
    }
    case FIRST: {
        const std::size_t length = (std::size_t{p_data[0] & 0x0FU} << 8) | (p_data.size() > 1 ? p_data[1] : 0);
        if (p_data.size() < FRAME_SIZE || length <= SINGLE_MAX) {
            break;
        }
        Reception rx;
        rx.length = length;
        rx.data.assign(p_data.begin() + 2, p_data.begin() + 2 + FIRST_DATA);
        rx.deadline = p_now + N_CR;
        if (m_flow.waitFirst) {
            rx.continueAt = p_now + WAIT_HOLD;
            out.frames.push_back(flowFrame(WAIT));
        } else {
            out.frames.push_back(flowFrame(CONTINUE));
        }
        m_rx = std::move(rx);
        break;
    }
    case CONSECUTIVE:
        consecutive(p_data, p_now, out);
        break;
    case FLOW:
        out.flowControl = true;
        flowControl(p_data, p_now, out.frames);
        break;
    default:
        break;
    }
    return out;
}

void EcuIsoTp::consecutive(const Bytes& p_data, Clock::time_point p_now, Received& p_out) {
    if (!m_rx) {
        return;
    }
    Reception& rx = *m_rx;
    if (rx.continueAt || (p_data[0] & 0x0FU) != rx.nextSequence) {
        m_rx.reset(); // before the continue, or out of its place: the message is lost
        return;
    }
    const std::size_t take = std::min({CONSECUTIVE_DATA, rx.length - rx.data.size(), p_data.size() - 1});
    rx.data.insert(rx.data.end(), p_data.begin() + 1, p_data.begin() + 1 + static_cast<std::ptrdiff_t>(take));
    rx.nextSequence = static_cast<std::uint8_t>((rx.nextSequence + 1) & 0x0FU);
    if (rx.data.size() >= rx.length) {
        p_out.request = std::move(rx.data);
        m_rx.reset();
        return;
    }
    rx.deadline = p_now + N_CR;
    if (m_flow.blockSize != 0 && ++rx.inBlock == m_flow.blockSize) {
        rx.inBlock = 0;
        p_out.frames.push_back(flowFrame(CONTINUE));
    }
}

void EcuIsoTp::flowControl(const Bytes& p_data, Clock::time_point p_now, std::vector<Bytes>& p_out) {
    if (!m_tx || !m_tx->waitingForFlow) {
        return;
    }
    Transmission& tx = *m_tx;
    const std::uint8_t status = p_data[0] & 0x0FU;
    if (status == WAIT) {
        tx.due = p_now + N_BS;
        return;
    }
    if (status != CONTINUE || p_data.size() < 3) {
        m_tx.reset(); // an overflow, or a status it does not know: the message is given up
        startNext(p_now, p_out);
        return;
    }
    tx.waitingForFlow = false;
    tx.blockLeft = p_data[1];
    tx.gap = separation(p_data[2]);
    tx.due = p_now;
    pump(p_now, p_out);
}

std::vector<Bytes> EcuIsoTp::send(Bytes p_message, Clock::time_point p_now) {
    std::vector<Bytes> out;
    if (p_message.empty() || p_message.size() > MAX_MESSAGE) {
        return out;
    }
    m_queue.push_back(std::move(p_message));
    if (!m_tx) {
        startNext(p_now, out);
    }
    return out;
}

void EcuIsoTp::startNext(Clock::time_point p_now, std::vector<Bytes>& p_out) {
    while (!m_tx && !m_queue.empty()) {
        Bytes message = std::move(m_queue.front());
        m_queue.pop_front();
        if (message.size() <= SINGLE_MAX) {
            Bytes frame{static_cast<std::uint8_t>(message.size())};
            frame.insert(frame.end(), message.begin(), message.end());
            p_out.push_back(padded(std::move(frame)));
            continue;
        }
        Bytes frame{static_cast<std::uint8_t>(FIRST << 4 | (message.size() >> 8)),
                    static_cast<std::uint8_t>(message.size())};
        frame.insert(frame.end(), message.begin(), message.begin() + FIRST_DATA);
        p_out.push_back(std::move(frame));
        Transmission tx;
        tx.data = std::move(message);
        tx.sent = FIRST_DATA;
        tx.due = p_now + N_BS;
        m_tx = std::move(tx);
    }
}

void EcuIsoTp::pump(Clock::time_point p_now, std::vector<Bytes>& p_out) {
    while (m_tx && !m_tx->waitingForFlow && p_now >= m_tx->due) {
        Transmission& tx = *m_tx;
        const std::size_t take = std::min(CONSECUTIVE_DATA, tx.data.size() - tx.sent);
        Bytes frame{static_cast<std::uint8_t>(CONSECUTIVE << 4 | tx.nextSequence)};
        const auto from = tx.data.begin() + static_cast<std::ptrdiff_t>(tx.sent);
        frame.insert(frame.end(), from, from + static_cast<std::ptrdiff_t>(take));
        p_out.push_back(padded(std::move(frame)));
        tx.sent += take;
        tx.nextSequence = static_cast<std::uint8_t>((tx.nextSequence + 1) & 0x0FU);
        if (tx.sent >= tx.data.size()) {
            m_tx.reset();
            startNext(p_now, p_out);
            return;
        }
        if (tx.blockLeft != 0 && --tx.blockLeft == 0) {
            tx.waitingForFlow = true;
            tx.due = p_now + N_BS;
            return;
        }
        if (tx.gap.count() > 0) {
            tx.due = p_now + tx.gap; // one frame a call: the next not before the gap has passed
            return;
        }
    }
}

std::vector<Bytes> EcuIsoTp::tick(Clock::time_point p_now) {
    std::vector<Bytes> out;
    if (m_rx && m_rx->continueAt && p_now >= *m_rx->continueAt) {
        m_rx->continueAt.reset();
        m_rx->deadline = p_now + N_CR;
        out.push_back(flowFrame(CONTINUE));
    } else if (m_rx && !m_rx->continueAt && p_now >= m_rx->deadline) {
        m_rx.reset();
    }
    if (m_tx && m_tx->waitingForFlow && p_now >= m_tx->due) {
        m_tx.reset();
        startNext(p_now, out);
    }
    pump(p_now, out);
    return out;
}

} // namespace cablesim
