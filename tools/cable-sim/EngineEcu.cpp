#include "EngineEcu.h"

#include "J1939Numbers.h"

#include <algorithm>

namespace cablesim {

namespace {

using std::chrono::milliseconds;
using namespace j1939numbers;

std::size_t packetsOf(std::size_t p_size) { return (p_size + 6) / 7; }

Bytes withGroup(Bytes p_head, std::uint32_t p_pgn) {
    p_head.push_back(static_cast<std::uint8_t>(p_pgn));
    p_head.push_back(static_cast<std::uint8_t>(p_pgn >> 8));
    p_head.push_back(static_cast<std::uint8_t>(p_pgn >> 16));
    return p_head;
}

std::uint32_t groupAt(const Bytes& p_data, std::size_t p_at) {
    if (p_data.size() < p_at + 3) {
        return 0xFFFFFFFF;
    }
    return p_data[p_at] | (std::uint32_t{p_data[p_at + 1]} << 8) | (std::uint32_t{p_data[p_at + 2] & 3U} << 16);
}

// A TP.CM frame: control byte, four bytes, the transported group.
CanFrame connectionFrame(std::uint8_t p_priority, std::uint8_t p_from, std::uint8_t p_to, Bytes p_head,
                         std::uint32_t p_pgn) {
    return CanFrame::j1939(p_priority, PGN_TP_CM, p_from, p_to, withGroup(std::move(p_head), p_pgn));
}

CanFrame abortFrame(std::uint8_t p_from, std::uint8_t p_to, std::uint8_t p_reason, std::uint32_t p_pgn) {
    return connectionFrame(7, p_from, p_to, {ABORT, p_reason, 0xFF, 0xFF, 0xFF}, p_pgn);
}

CanFrame claimFrame(std::uint8_t p_from, std::uint64_t p_name) {
    Bytes name;
    for (int i = 0; i < 8; ++i) {
        name.push_back(static_cast<std::uint8_t>(p_name >> (8 * i)));
    }
    return CanFrame::j1939(6, PGN_ADDRESS_CLAIMED, p_from, GLOBAL, name);
}

CanFrame dataFrame(std::uint8_t p_from, std::uint8_t p_to, std::size_t p_sequence, const Bytes& p_message) {
    Bytes data{static_cast<std::uint8_t>(p_sequence)};
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t at = (p_sequence - 1) * 7 + i;
        data.push_back(at < p_message.size() ? p_message[at] : 0xFF);
    }
    return CanFrame::j1939(7, PGN_TP_DT, p_from, p_to, data);
}

Bytes sizeFields(std::uint8_t p_control, std::size_t p_size, std::uint8_t p_fourth) {
    return {p_control, static_cast<std::uint8_t>(p_size), static_cast<std::uint8_t>(p_size >> 8),
            static_cast<std::uint8_t>(packetsOf(p_size)), p_fourth};
}

} // namespace

EngineEcu::EngineEcu() { setInterval(TICK); }

void EngineEcu::sendAll(const std::vector<CanFrame>& p_frames) {
    for (const CanFrame& frame : p_frames) {
        emit(frame.toPayload());
    }
}

bool EngineEcu::speaking(Clock::time_point p_now) const {
    return !m_lost && m_claimedAt && p_now >= *m_claimedAt + CLAIM_WAIT;
}

void EngineEcu::claimFrames(std::vector<CanFrame>& p_out) const {
    p_out.push_back(m_lost ? claimFrame(NULL_ADDRESS, NAME) : claimFrame(ADDRESS, NAME));
    if (m_contended) {
        p_out.push_back(claimFrame(*m_contended, m_contenderName));
    }
}

void EngineEcu::onHostFrame(const Bytes& p_payload) {
    if (const std::optional<CanFrame> frame = CanFrame::fromPayload(p_payload)) {
        hostFrame(*frame, Clock::now());
    }
}

void EngineEcu::hostFrame(const CanFrame& p_frame, Clock::time_point p_now) {
    std::vector<CanFrame> out;
    {
        std::lock_guard lock(m_mutex);
        switch (p_frame.pgn()) {
        case PGN_ADDRESS_CLAIMED:
            addressClaimed(p_frame, out);
            break;
        case PGN_REQUEST:
            request(p_frame, p_now, out);
            break;
        case PGN_TP_CM:
            connection(p_frame, p_now, out);
            break;
        case PGN_TP_DT:
            packet(p_frame, p_now, out);
            break;
        default:
            break;
        }
    }
    sendAll(out);
}

void EngineEcu::addressClaimed(const CanFrame& p_frame, std::vector<CanFrame>& p_out) {
    const std::uint8_t source = p_frame.source();
    if (p_frame.data.size() != 8 || source >= NULL_ADDRESS) {
        return;
    }
    std::uint64_t name = 0;
    for (int i = 7; i >= 0; --i) {
        name = (name << 8) | p_frame.data[static_cast<std::size_t>(i)];
    }
    bool beaten = false;
    if (source == ADDRESS && !m_lost && name != NAME) {
        if (name < NAME) {
            // The lower NAME takes the address: the ECU says it cannot claim and falls silent.
            m_lost = true;
            m_outgoing.clear();
            m_broadcasts.clear();
            m_broadcastNext = 0;
            p_out.push_back(claimFrame(NULL_ADDRESS, NAME));
        } else {
            beaten = true;
            p_out.push_back(claimFrame(ADDRESS, NAME));
        }
    }
    if (m_contended && source == *m_contended && name != m_contenderName) {
        if (name > m_contenderName) {
            beaten = true;
            p_out.push_back(claimFrame(source, m_contenderName));
        } else {
            p_out.push_back(claimFrame(NULL_ADDRESS, m_contenderName));
            m_contended.reset();
        }
    }
    if (beaten) {
        m_busClaims.erase(source);
    } else {
        m_busClaims[source] = name;
    }
}

void EngineEcu::request(const CanFrame& p_frame, Clock::time_point p_now, std::vector<CanFrame>& p_out) {
    const std::uint32_t wanted = groupAt(p_frame.data, 0);
    const std::uint8_t to = p_frame.destination();
    const std::uint8_t from = p_frame.source();
    if (wanted == PGN_ADDRESS_CLAIMED) {
        if (to == GLOBAL) {
            claimFrames(p_out);
        } else if (to == ADDRESS && !m_lost) {
            p_out.push_back(claimFrame(ADDRESS, NAME));
        } else if (m_contended && to == *m_contended) {
            p_out.push_back(claimFrame(to, m_contenderName));
        }
        return;
    }
    if ((to != ADDRESS && to != GLOBAL) || !speaking(p_now)) {
        return;
    }
    const auto broadcast = [this](std::uint32_t p_pgn, const Bytes& p_data) {
        const bool queued = std::any_of(m_broadcasts.begin(), m_broadcasts.end(),
                                        [p_pgn](const Broadcast& p_b) { return p_b.pgn == p_pgn; });
        if (!queued) {
            m_broadcasts.push_back({p_pgn, p_data});
        }
    };
    if (wanted == PGN_VEHICLE_IDENTIFICATION) {
        // Only to an address that was claimed on the bus.
        if (from >= NULL_ADDRESS || m_busClaims.count(from) == 0) {
            return;
        }
        Bytes vin(VIN.begin(), VIN.end());
        vin.push_back('*');
        if (to == GLOBAL) {
            broadcast(wanted, vin);
            return;
        }
        p_out.push_back(connectionFrame(6, ADDRESS, from, sizeFields(RTS, vin.size(), PACKETS_PER_CTS), wanted));
        m_outgoing[from] = Outgoing{wanted, std::move(vin), p_now + T3};
    } else if (wanted == PGN_DM1) {
        broadcast(wanted, Bytes(DM1.begin(), DM1.end()));
    } else if (to == ADDRESS) {
        // Any other group asked of the engine alone: a negative acknowledgement.
        p_out.push_back(CanFrame::j1939(6, PGN_ACKNOWLEDGEMENT, ADDRESS, GLOBAL,
                                        withGroup({0x01, 0xFF, 0xFF, 0xFF, from}, wanted)));
    }
}

void EngineEcu::connection(const CanFrame& p_frame, Clock::time_point p_now, std::vector<CanFrame>& p_out) {
    const Bytes& data = p_frame.data;
    if (data.size() != 8) {
        return;
    }
    const std::uint8_t from = p_frame.source();
    const std::uint8_t to = p_frame.destination();
    const std::uint32_t pgn = groupAt(data, 5);
    const auto key = static_cast<std::uint16_t>((from << 8) | to);
    const std::size_t size = data[1] | (std::size_t{data[2]} << 8);

    if ((data[0] == RTS && to == ADDRESS && !m_lost) || (data[0] == BAM && to == GLOBAL)) {
        m_incoming.erase(key);
        const bool bam = data[0] == BAM;
        const bool sound = size >= 1 && size <= MAX_SIZE && data[3] == packetsOf(size);
        if (!bam && (m_answer == TransportAnswer::Ignore)) {
            return;
        }
        if (!bam && (m_answer == TransportAnswer::Abort || !sound)) {
            p_out.push_back(abortFrame(ADDRESS, from, sound ? ABORT_BUSY : ABORT_UNSPECIFIED, pgn));
            return;
        }
        if (!sound) {
            return;
        }
        Incoming in;
        in.bam = bam;
        in.pgn = pgn;
        in.priority = p_frame.priority();
        in.size = size;
        in.packets = data[3];
        in.perCts = data[4] == 0 ? 255 : data[4];
        in.deadline = p_now + T1;
        Incoming& placed = m_incoming[key] = std::move(in);
        if (!bam) {
            clearToSend(from, 1, placed, p_now, p_out);
        }
        return;
    }
    if (to != ADDRESS) {
        return;
    }
    const auto out = m_outgoing.find(from);
    if (data[0] == ABORT) {
        if (out != m_outgoing.end() && out->second.pgn == pgn) {
            m_outgoing.erase(out);
        }
        const auto in = m_incoming.find(key);
        if (in != m_incoming.end() && in->second.pgn == pgn) {
            m_incoming.erase(in);
        }
        return;
    }
    if (out == m_outgoing.end() || out->second.pgn != pgn) {
        return;
    }
    Outgoing& transfer = out->second;
    if (data[0] == END_OF_MESSAGE) {
        m_outgoing.erase(out);
    } else if (data[0] == CTS) {
        const std::size_t count = data[1];
        const std::size_t first = data[2];
        const std::size_t packets = packetsOf(transfer.data.size());
        if (count == 0) {
            transfer.deadline = p_now + T4;
            return;
        }
        if (first == 0 || first > packets) {
            p_out.push_back(abortFrame(ADDRESS, from, ABORT_SEQUENCE, pgn));
            m_outgoing.erase(out);
            return;
        }
        for (std::size_t sequence = first; sequence <= std::min(packets, first + count - 1); ++sequence) {
            if (sequence == m_skip) {
                m_skip = 0;
                continue;
            }
            p_out.push_back(dataFrame(ADDRESS, from, sequence, transfer.data));
        }
        transfer.deadline = p_now + T3;
    }
}

void EngineEcu::clearToSend(std::uint8_t p_to, std::size_t p_first, Incoming& p_in, Clock::time_point p_now,
                            std::vector<CanFrame>& p_out) {
    const std::size_t count = std::min(p_in.perCts, p_in.packets - p_first + 1);
    p_in.next = p_first;
    p_in.windowEnd = p_first + count - 1;
    p_in.deadline = p_now + T2;
    p_out.push_back(connectionFrame(7, ADDRESS, p_to,
                                    {CTS, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(p_first), 0xFF,
                                     0xFF},
                                    p_in.pgn));
}

void EngineEcu::packet(const CanFrame& p_frame, Clock::time_point p_now, std::vector<CanFrame>& p_out) {
    const std::uint8_t from = p_frame.source();
    const auto key = static_cast<std::uint16_t>((from << 8) | p_frame.destination());
    const auto found = m_incoming.find(key);
    if (found == m_incoming.end() || p_frame.data.size() != 8) {
        return;
    }
    Incoming& in = found->second;
    if (p_frame.data[0] != in.next) {
        // This ECU asks for nothing again: a packet out of its place ends the transfer.
        if (!in.bam) {
            p_out.push_back(abortFrame(ADDRESS, from, ABORT_SEQUENCE, in.pgn));
        }
        m_incoming.erase(found);
        return;
    }
    in.data.insert(in.data.end(), p_frame.data.begin() + 1, p_frame.data.end());
    ++in.next;
    if (in.next > in.packets) {
        in.data.resize(in.size);
        if (!in.bam) {
            p_out.push_back(connectionFrame(7, ADDRESS, from, sizeFields(END_OF_MESSAGE, in.size, 0xFF), in.pgn));
        }
        m_received.push_back({in.pgn, in.priority, from, p_frame.destination(), std::move(in.data)});
        m_incoming.erase(found);
        return;
    }
    if (!in.bam && in.next > in.windowEnd) {
        clearToSend(from, in.next, in, p_now, p_out);
        return;
    }
    in.deadline = p_now + T1;
}

void EngineEcu::tick(Clock::time_point p_now) {
    std::vector<CanFrame> out;
    {
        std::lock_guard lock(m_mutex);
        if (!m_claimedAt) {
            m_claimedAt = p_now;
            m_nextDm1 = p_now + CLAIM_WAIT;
            claimFrames(out);
        }
        if (speaking(p_now) && m_dm1 && p_now >= m_nextDm1) {
            if (std::none_of(m_broadcasts.begin(), m_broadcasts.end(),
                             [](const Broadcast& p_b) { return p_b.pgn == PGN_DM1; })) {
                m_broadcasts.push_back({PGN_DM1, Bytes(DM1.begin(), DM1.end())});
            }
            m_nextDm1 += DM1_PERIOD;
            if (m_nextDm1 <= p_now) {
                m_nextDm1 = p_now + DM1_PERIOD;
            }
        }
        if (speaking(p_now) && !m_broadcasts.empty() && p_now >= m_broadcastDue) {
            const Broadcast& current = m_broadcasts.front();
            if (m_broadcastNext == 0) {
                out.push_back(connectionFrame(6, ADDRESS, GLOBAL, sizeFields(BAM, current.data.size(), 0xFF),
                                              current.pgn));
            } else {
                out.push_back(dataFrame(ADDRESS, GLOBAL, m_broadcastNext, current.data));
            }
            ++m_broadcastNext;
            m_broadcastDue = p_now + BAM_SPACING;
            if (m_broadcastNext > packetsOf(current.data.size())) {
                m_broadcasts.pop_front();
                m_broadcastNext = 0;
            }
        }
        std::erase_if(m_outgoing, [&](const auto& p_entry) {
            if (p_entry.second.deadline > p_now) {
                return false;
            }
            out.push_back(abortFrame(ADDRESS, p_entry.first, ABORT_TIMEOUT, p_entry.second.pgn));
            return true;
        });
        std::erase_if(m_incoming, [&](const auto& p_entry) {
            if (p_entry.second.deadline > p_now) {
                return false;
            }
            if (!p_entry.second.bam) {
                out.push_back(abortFrame(ADDRESS, static_cast<std::uint8_t>(p_entry.first >> 8), ABORT_TIMEOUT,
                                         p_entry.second.pgn));
            }
            return true;
        });
    }
    sendAll(out);
}

void EngineEcu::setDm1(bool p_on) {
    std::lock_guard lock(m_mutex);
    m_dm1 = p_on;
}

void EngineEcu::contend(std::optional<std::uint8_t> p_address, std::uint64_t p_name) {
    std::vector<CanFrame> out;
    {
        std::lock_guard lock(m_mutex);
        m_contended = p_address;
        m_contenderName = p_name;
        if (p_address) {
            out.push_back(claimFrame(*p_address, p_name));
        }
    }
    sendAll(out);
}

void EngineEcu::setTransportAnswer(TransportAnswer p_answer) {
    std::lock_guard lock(m_mutex);
    m_answer = p_answer;
}

void EngineEcu::skipPacketOnce(std::uint8_t p_sequence) {
    std::lock_guard lock(m_mutex);
    m_skip = p_sequence;
}

bool EngineEcu::addressLost() const {
    std::lock_guard lock(m_mutex);
    return m_lost;
}

std::vector<EngineEcu::Received> EngineEcu::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

} // namespace cablesim
