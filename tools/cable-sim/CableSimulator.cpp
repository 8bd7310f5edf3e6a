#include "CableSimulator.h"

#include "TrafficLog.h"

#include <algorithm>
#include <utility>

namespace cablesim {

CableSimulator::CableSimulator() : CableSimulator(Options{}) {}

CableSimulator::CableSimulator(Options p_options)
    : m_writer([this](const std::uint8_t* p_data, std::size_t p_size) { return m_port.write(p_data, p_size); },
               p_options.paced),
      m_responder([this](Bytes p_frame) { m_writer.enqueue(std::move(p_frame)); }, p_options.version),
      m_port(std::move(p_options.linkPath),
             CablePort::Listener{
                 [this](LinkFrame p_frame) { handleFrame(std::move(p_frame)); },
                 [this](std::uint64_t p_count) { m_recorder.addDropped(p_count); },
                 [this] {
                     m_writer.open();
                     m_responder.forgetMode();
                 },
                 [this] {
                     m_writer.close(); // a pulled cable drops everything not yet sent
                     m_responder.forgetMode(); // and, without power, forgets its mode
                 }}),
      m_scheduler([this](const BusModule& p_module) {
          return m_responder.speaking([&](std::uint8_t p_mode) { return mayRun(p_module, p_mode); });
      }) {
    m_port.open();
}

// The threads go in the order they depend on one another: the modules (which send), the reader with
// the port's close, then the writer (whose sink is the port, destroyed before the writer).
CableSimulator::~CableSimulator() {
    m_scheduler.stop();
    m_port.close();
    m_writer.stop();
}

bool CableSimulator::mayRun(const BusModule& p_module, std::uint8_t p_mode) const {
    return p_module.activeIn(p_mode) && !p_module.silent() && m_port.plugged();
}

// --- the port ---------------------------------------------------------------------------------

std::string CableSimulator::portPath() const { return m_port.slavePath(); }
std::string CableSimulator::linkPath() const { return m_port.linkPath(); }
void CableSimulator::unplug() { m_port.close(); }
void CableSimulator::replug() { m_port.open(); }
bool CableSimulator::plugged() const { return m_port.plugged(); }

void CableSimulator::handleFrame(LinkFrame p_frame) {
    m_recorder.record(p_frame, Clock::now());
    if (p_frame.type == CONTROL_FRAME) {
        m_responder.handle(p_frame.payload);
        return;
    }
    m_scheduler.post(p_frame.type, std::move(p_frame.payload));
}

// --- control settings -------------------------------------------------------------------------

std::uint8_t CableSimulator::linkMode() const { return m_responder.linkMode(); }
bool CableSimulator::waitForLinkMode(std::uint8_t p_mode, std::chrono::milliseconds p_timeout) const {
    return m_responder.waitForLinkMode(p_mode, p_timeout);
}
void CableSimulator::setAckEnabled(bool p_enabled) { m_responder.setAckEnabled(p_enabled); }
void CableSimulator::setModeReply(std::uint8_t p_requested, std::optional<std::uint8_t> p_answer) {
    m_responder.setModeReply(p_requested, p_answer);
}
void CableSimulator::clearModeReplies() { m_responder.clearModeReplies(); }
void CableSimulator::setVersion(const Version& p_version) { m_responder.setVersion(p_version); }
void CableSimulator::setVersionEnabled(bool p_enabled) { m_responder.setVersionEnabled(p_enabled); }
void CableSimulator::setReading(bool p_reading) { m_port.setReading(p_reading); }
void CableSimulator::setSilent(bool p_silent) { m_responder.setSilent(p_silent); }

// --- recorded frames --------------------------------------------------------------------------

std::vector<ReceivedFrame> CableSimulator::frames() const { return m_recorder.frames(); }
std::size_t CableSimulator::frameCount() const { return m_recorder.frameCount(); }
void CableSimulator::clearFrames() { m_recorder.clear(); }
std::vector<ReceivedFrame> CableSimulator::takeFrames() { return m_recorder.take(); }
bool CableSimulator::waitForFrames(const FramesPredicate& p_predicate, std::chrono::milliseconds p_timeout) const {
    return m_recorder.waitFor(p_predicate, p_timeout);
}
bool CableSimulator::waitForFrameCount(std::size_t p_count, std::chrono::milliseconds p_timeout) const {
    return m_recorder.waitForCount(p_count, p_timeout);
}
std::optional<ReceivedFrame> CableSimulator::waitForFrame(const FramePredicate& p_predicate,
                                                          std::chrono::milliseconds p_timeout,
                                                          std::size_t p_from) const {
    return m_recorder.waitForFrame(p_predicate, p_timeout, p_from);
}
std::uint64_t CableSimulator::droppedFrames() const { return m_recorder.dropped(); }

// --- writing toward the host ---------------------------------------------------------------------

void CableSimulator::setPaced(bool p_paced) { m_writer.setPaced(p_paced); }
bool CableSimulator::paced() const { return m_writer.paced(); }
bool CableSimulator::waitUntilSent(std::chrono::milliseconds p_timeout) const {
    return m_writer.waitUntilSent(p_timeout);
}
std::uint64_t CableSimulator::bytesSent() const { return m_writer.bytesSent(); }

void CableSimulator::sendFrame(std::uint8_t p_type, const Bytes& p_payload) {
    m_writer.enqueue(encodeFrame(p_type, p_payload));
}

void CableSimulator::sendRaw(const Bytes& p_bytes) { m_writer.enqueue(p_bytes); }

void CableSimulator::sendGarbage(std::size_t p_count, bool p_startBytes) {
    Bytes garbage(p_count);
    {
        std::lock_guard lock(m_garbageMutex);
        for (std::uint8_t& byte : garbage) {
            m_garbageSeed = m_garbageSeed * 1103515245U + 12345U;
            byte = static_cast<std::uint8_t>((m_garbageSeed >> 16) & (p_startBytes ? 0xFFU : 0x7FU));
        }
    }
    m_writer.enqueue(std::move(garbage));
}

void CableSimulator::sendTruncatedFrame(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_keep) {
    Bytes frame = encodeFrame(p_type, p_payload);
    frame.resize(std::min(p_keep, frame.size()));
    m_writer.enqueue(std::move(frame));
}

void CableSimulator::sendFrameWithFlippedBit(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_bit) {
    Bytes frame = encodeFrame(p_type, p_payload);
    const std::size_t bit = p_bit % (frame.size() * 8);
    frame[bit / 8] = static_cast<std::uint8_t>(frame[bit / 8] ^ (1U << (bit % 8)));
    m_writer.enqueue(std::move(frame));
}

void CableSimulator::sendFrameClaimingLength(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_claimed) {
    Bytes frame = encodeTypedFrame(p_type, p_payload);
    const auto claimed = static_cast<std::uint8_t>(std::clamp<std::size_t>(p_claimed, 1, 255));
    frame[0] = static_cast<std::uint8_t>((frame[0] & 0xFEU) | (claimed >> 7));
    frame[1] = static_cast<std::uint8_t>(claimed & 0x7FU);
    m_writer.enqueue(std::move(frame));
}

std::size_t CableSimulator::replayJ1939(const std::string& p_path) {
    const std::vector<CanFrame> log = TrafficLog::readJ1939(p_path);
    Bytes bytes;
    bytes.reserve(log.size() * FIXED_FRAME_LENGTH);
    for (const CanFrame& frame : log) {
        const Bytes wire = encodeFrame(CABLE_FRAME, frame.toPayload());
        bytes.insert(bytes.end(), wire.begin(), wire.end());
    }
    m_writer.enqueue(std::move(bytes));
    return log.size();
}

std::size_t CableSimulator::replayJ1708(const std::string& p_path) {
    const std::vector<Bytes> log = TrafficLog::readJ1708(p_path);
    Bytes bytes;
    std::size_t count = 0;
    for (Bytes message : log) {
        if (message.size() > 254) {
            continue; // no room for the checksum in one frame
        }
        message.push_back(j1708Checksum(message));
        const Bytes wire = encodeFrame(J1708_FRAME, message);
        bytes.insert(bytes.end(), wire.begin(), wire.end());
        ++count;
    }
    m_writer.enqueue(std::move(bytes));
    return count;
}

// --- modules ----------------------------------------------------------------------------------

void CableSimulator::adoptModule(std::unique_ptr<BusModule> p_module) {
    p_module->attach([this](const BusModule& p_from, const Bytes& p_payload) {
        Bytes frame = encodeFrame(p_from.frameType(), p_payload);
        return m_responder.sendIf([&](std::uint8_t p_mode) { return mayRun(p_from, p_mode); }, std::move(frame));
    });
    m_scheduler.adopt(std::move(p_module));
}

} // namespace cablesim
