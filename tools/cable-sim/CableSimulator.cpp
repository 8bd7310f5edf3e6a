#include "CableSimulator.h"

#include "TrafficLog.h"
#include "errors/ResourceFailure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace cablesim {

namespace {

constexpr std::size_t PACED_CHUNK = 16; // about 1.4 ms of line time per write
constexpr std::size_t UNPACED_CHUNK = 4096;
constexpr std::uint8_t CONTROL_SET_MODE = 0x00;
constexpr std::uint8_t CONTROL_MODE_ACK = 0x02;
constexpr std::uint8_t CONTROL_VERSION_REQUEST = 0x03;
constexpr std::uint8_t CONTROL_VERSION_REPORT = 0x04;

[[noreturn]] void failSystem(const char* p_file, std::uint32_t p_line, const std::string& p_what) {
    const std::string text = p_what + ": " + std::strerror(errno);
    ResourceFailure error(p_file, p_line, text.c_str(), NO_ERROR_CODE);
    throw error;
}

void closeQuietly(int& p_fd) {
    if (p_fd >= 0) {
        ::close(p_fd);
        p_fd = -1;
    }
}

void makeRaw(int p_fd) {
    termios settings{};
    if (::tcgetattr(p_fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        ::tcsetattr(p_fd, TCSANOW, &settings);
    }
}

} // namespace

// One plugged-in pseudo-terminal pair. The cable keeps its own descriptor on the slave so that the
// master never sees a hang-up when the host closes and reopens the port; that descriptor is raw,
// so nothing is echoed back before the host sets its own line settings.
struct CableSimulator::Port {
    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1}; // written once to make the reader and a blocked writer let go
    std::string slavePath;

    Port() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) {
            failSystem(__FILE__, __LINE__, "posix_openpt");
        }
        char name[128] = {};
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            const int saved = errno;
            release();
            errno = saved;
            failSystem(__FILE__, __LINE__, "pseudo-terminal setup");
        }
        slavePath = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (slave < 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            const int saved = errno;
            release();
            errno = saved;
            failSystem(__FILE__, __LINE__, "pseudo-terminal slave");
        }
        makeRaw(slave);
    }
    ~Port() { release(); }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    void release() {
        closeQuietly(master);
        closeQuietly(slave);
        closeQuietly(wake[0]);
        closeQuietly(wake[1]);
    }
    void signal() const {
        const std::uint8_t byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
    }
};

CableSimulator::CableSimulator() : CableSimulator(Options{}) {}

CableSimulator::CableSimulator(Options p_options)
    : m_linkPath(std::move(p_options.linkPath)), m_version(p_options.version), m_paced(p_options.paced) {
    openPort();
    try {
        m_writer = std::thread([this] { writerLoop(); });
        m_scheduler = std::thread([this] { schedulerLoop(); });
    } catch (...) {
        {
            std::lock_guard lock(m_writeMutex);
            m_stopping = true;
        }
        m_writeWake.notify_all();
        if (m_writer.joinable()) {
            m_writer.join();
        }
        closePort();
        throw;
    }
}

CableSimulator::~CableSimulator() {
    {
        std::lock_guard lock(m_moduleMutex);
        m_moduleStop = true;
    }
    m_moduleWake.notify_all();
    m_scheduler.join();
    {
        std::lock_guard lock(m_plugMutex);
        closePort();
    }
    {
        std::lock_guard lock(m_writeMutex);
        m_stopping = true;
    }
    m_writeWake.notify_all();
    m_writer.join();
    removeLink();
}

// --- the port ---------------------------------------------------------------------------------

void CableSimulator::openPort() {
    auto port = std::make_unique<Port>();
    Port& opened = *port;
    if (!m_linkPath.empty()) {
        pointLink(opened.slavePath);
    }
    {
        std::lock_guard lock(m_writeMutex);
        m_lineBytes = 0;
        m_lineEpoch = Clock::now();
    }
    {
        std::lock_guard lock(m_portMutex);
        m_port = std::move(port);
    }
    {
        std::lock_guard lock(m_stateMutex);
        m_slavePath = opened.slavePath;
        m_linkMode = 0;
    }
    m_plugged = true;
    m_stateChanged.notify_all();
    m_reader = std::thread([this, &opened] { readerLoop(opened); });
}

void CableSimulator::closePort() {
    if (!m_plugged.exchange(false)) {
        return;
    }
    // The stable name goes first, as the system removes a pulled adapter's name: once the pty is
    // closed its number is free for any other pty, and the name must not lead a host to that one.
    removeLink();
    {
        std::lock_guard lock(m_stateMutex);
        m_slavePath.clear();
        m_linkMode = 0; // a cable without power forgets its mode
    }
    m_stateChanged.notify_all();
    // The writer may sit in poll() holding m_portMutex: the wake pipe lets it (and the reader) go.
    // m_port itself changes only in openPort and here, both under m_plugMutex, so it is read
    // without m_portMutex.
    Port* port = m_port.get();
    port->signal();
    m_reader.join();
    {
        std::lock_guard lock(m_writeMutex);
        m_outgoing.clear();
    }
    m_writeDone.notify_all();
    std::lock_guard lock(m_portMutex);
    m_port.reset();
}

void CableSimulator::pointLink(const std::string& p_target) {
    const std::string temporary = m_linkPath + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(p_target.c_str(), temporary.c_str()) != 0) {
        failSystem(__FILE__, __LINE__, "symlink " + temporary);
    }
    if (::rename(temporary.c_str(), m_linkPath.c_str()) != 0) {
        ::unlink(temporary.c_str());
        failSystem(__FILE__, __LINE__, "rename to " + m_linkPath);
    }
}

void CableSimulator::removeLink() {
    struct stat info {};
    if (!m_linkPath.empty() && ::lstat(m_linkPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        ::unlink(m_linkPath.c_str());
    }
}

std::string CableSimulator::portPath() const {
    std::lock_guard lock(m_stateMutex);
    return m_slavePath;
}

std::string CableSimulator::linkPath() const {
    return m_linkPath;
}

void CableSimulator::unplug() {
    std::lock_guard lock(m_plugMutex);
    closePort();
}

void CableSimulator::replug() {
    std::lock_guard lock(m_plugMutex);
    if (!m_plugged) {
        openPort();
    }
}

bool CableSimulator::plugged() const {
    return m_plugged;
}

// --- reading the host ---------------------------------------------------------------------------

void CableSimulator::readerLoop(Port& p_port) {
    FrameAssembler assembler;
    std::uint64_t droppedSeen = 0;
    std::uint8_t buffer[512];
    for (;;) {
        {
            // A cable that stopped reading leaves the host's bytes on the line until it reads again.
            std::unique_lock lock(m_stateMutex);
            m_stateChanged.wait(lock, [this] { return m_reading || !m_plugged.load(); });
            if (!m_plugged.load()) {
                return;
            }
        }
        pollfd fds[2] = {{p_port.wake[0], POLLIN, 0}, {p_port.master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                // Not expected while the cable holds the slave; wait for the unplug, never spin.
                pollfd wakeOnly{p_port.wake[0], POLLIN, 0};
                while (::poll(&wakeOnly, 1, -1) < 0 && errno == EINTR) {
                }
                return;
            }
            continue;
        }
        const ssize_t got = ::read(p_port.master, buffer, sizeof buffer);
        if (got <= 0) {
            continue; // EAGAIN or EINTR; a persistent error shows as POLLERR above
        }
        for (ssize_t i = 0; i < got; ++i) {
            std::optional<LinkFrame> frame = assembler.push(buffer[i]);
            if (assembler.droppedFrames() != droppedSeen) {
                std::lock_guard lock(m_framesMutex);
                m_dropped += assembler.droppedFrames() - droppedSeen;
                droppedSeen = assembler.droppedFrames();
            }
            if (frame) {
                handleFrame(std::move(*frame));
            }
        }
    }
}

void CableSimulator::handleFrame(LinkFrame p_frame) {
    {
        std::lock_guard lock(m_framesMutex);
        m_frames.push_back(
            ReceivedFrame{p_frame.type, p_frame.payload, std::move(p_frame.wire), Clock::now()});
    }
    m_framesChanged.notify_all();
    if (p_frame.type == CONTROL_FRAME) {
        handleControl(p_frame.payload);
        return;
    }
    {
        std::lock_guard lock(m_moduleMutex);
        m_hostFrames.push_back(HostFrame{p_frame.type, std::move(p_frame.payload)});
    }
    m_moduleWake.notify_all();
}

void CableSimulator::handleControl(const Bytes& p_payload) {
    {
        // The answer is queued under the state lock, so that module traffic queued after a mode
        // change always follows its acknowledgement on the line.
        std::lock_guard lock(m_stateMutex);
        if (m_silent || p_payload.empty()) {
            return;
        }
        if (p_payload[0] == CONTROL_SET_MODE && p_payload.size() >= 2 && m_ackEnabled) {
            std::optional<std::uint8_t> mode = p_payload[1];
            const auto reply = m_modeReplies.find(p_payload[1]);
            if (reply != m_modeReplies.end()) {
                mode = reply->second;
            }
            if (mode) {
                m_linkMode = *mode;
                enqueue(encodeFrame(CONTROL_FRAME, {CONTROL_MODE_ACK, *mode}));
            }
        } else if (p_payload[0] == CONTROL_VERSION_REQUEST && m_versionEnabled) {
            Bytes answer(1 + m_version.size());
            answer[0] = CONTROL_VERSION_REPORT;
            std::copy(m_version.begin(), m_version.end(), answer.begin() + 1);
            enqueue(encodeFrame(CONTROL_FRAME, answer));
        }
    }
    m_stateChanged.notify_all();
}

// --- control settings -------------------------------------------------------------------------

std::uint8_t CableSimulator::linkMode() const {
    std::lock_guard lock(m_stateMutex);
    return m_linkMode;
}

bool CableSimulator::waitForLinkMode(std::uint8_t p_mode, std::chrono::milliseconds p_timeout) const {
    std::unique_lock lock(m_stateMutex);
    return m_stateChanged.wait_for(lock, p_timeout, [&] { return m_linkMode == p_mode; });
}

void CableSimulator::setAckEnabled(bool p_enabled) {
    std::lock_guard lock(m_stateMutex);
    m_ackEnabled = p_enabled;
}

void CableSimulator::setModeReply(std::uint8_t p_requested, std::optional<std::uint8_t> p_answer) {
    std::lock_guard lock(m_stateMutex);
    m_modeReplies[p_requested] = p_answer;
}

void CableSimulator::clearModeReplies() {
    std::lock_guard lock(m_stateMutex);
    m_modeReplies.clear();
}

void CableSimulator::setVersion(const Version& p_version) {
    std::lock_guard lock(m_stateMutex);
    m_version = p_version;
}

void CableSimulator::setVersionEnabled(bool p_enabled) {
    std::lock_guard lock(m_stateMutex);
    m_versionEnabled = p_enabled;
}

void CableSimulator::setReading(bool p_reading) {
    {
        std::lock_guard lock(m_stateMutex);
        m_reading = p_reading;
    }
    m_stateChanged.notify_all();
    // A reader already waiting in poll() takes what is there once more and then stops.
}

void CableSimulator::setSilent(bool p_silent) {
    std::lock_guard lock(m_stateMutex);
    m_silent = p_silent;
}

// --- recorded frames --------------------------------------------------------------------------

std::vector<ReceivedFrame> CableSimulator::frames() const {
    std::lock_guard lock(m_framesMutex);
    return m_frames;
}

std::size_t CableSimulator::frameCount() const {
    std::lock_guard lock(m_framesMutex);
    return m_frames.size();
}

void CableSimulator::clearFrames() {
    std::lock_guard lock(m_framesMutex);
    m_frames.clear();
}

std::vector<ReceivedFrame> CableSimulator::takeFrames() {
    std::lock_guard lock(m_framesMutex);
    return std::exchange(m_frames, {});
}

bool CableSimulator::waitForFrames(const FramesPredicate& p_predicate,
                                   std::chrono::milliseconds p_timeout) const {
    std::unique_lock lock(m_framesMutex);
    return m_framesChanged.wait_for(lock, p_timeout, [&] { return p_predicate(m_frames); });
}

bool CableSimulator::waitForFrameCount(std::size_t p_count, std::chrono::milliseconds p_timeout) const {
    return waitForFrames(
        [p_count](const std::vector<ReceivedFrame>& p_frames) { return p_frames.size() >= p_count; },
        p_timeout);
}

std::optional<ReceivedFrame> CableSimulator::waitForFrame(const FramePredicate& p_predicate,
                                                          std::chrono::milliseconds p_timeout,
                                                          std::size_t p_from) const {
    std::optional<ReceivedFrame> found;
    waitForFrames(
        [&](const std::vector<ReceivedFrame>& p_frames) {
            found = cablesim::firstMatch(p_frames, p_predicate, p_from);
            return found.has_value();
        },
        p_timeout);
    return found;
}

std::uint64_t CableSimulator::droppedFrames() const {
    std::lock_guard lock(m_framesMutex);
    return m_dropped;
}

// --- writing toward the host ---------------------------------------------------------------------

void CableSimulator::setPaced(bool p_paced) {
    std::lock_guard lock(m_writeMutex);
    m_paced = p_paced;
}

bool CableSimulator::paced() const {
    std::lock_guard lock(m_writeMutex);
    return m_paced;
}

void CableSimulator::enqueue(Bytes p_bytes) {
    if (!m_plugged) {
        return; // a pulled cable sends nothing
    }
    {
        std::lock_guard lock(m_writeMutex);
        m_outgoing.insert(m_outgoing.end(), p_bytes.begin(), p_bytes.end());
    }
    m_writeWake.notify_all();
}

void CableSimulator::sendFrame(std::uint8_t p_type, const Bytes& p_payload) {
    enqueue(encodeFrame(p_type, p_payload));
}

void CableSimulator::sendRaw(const Bytes& p_bytes) {
    enqueue(p_bytes);
}

void CableSimulator::sendGarbage(std::size_t p_count, bool p_startBytes) {
    Bytes garbage(p_count);
    {
        std::lock_guard lock(m_writeMutex);
        for (std::uint8_t& byte : garbage) {
            m_garbageSeed = m_garbageSeed * 1103515245U + 12345U;
            byte = static_cast<std::uint8_t>((m_garbageSeed >> 16) & (p_startBytes ? 0xFFU : 0x7FU));
        }
    }
    enqueue(std::move(garbage));
}

void CableSimulator::sendTruncatedFrame(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_keep) {
    Bytes frame = encodeFrame(p_type, p_payload);
    frame.resize(std::min(p_keep, frame.size()));
    enqueue(std::move(frame));
}

void CableSimulator::sendFrameWithFlippedBit(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_bit) {
    Bytes frame = encodeFrame(p_type, p_payload);
    const std::size_t bit = p_bit % (frame.size() * 8);
    frame[bit / 8] = static_cast<std::uint8_t>(frame[bit / 8] ^ (1U << (bit % 8)));
    enqueue(std::move(frame));
}

void CableSimulator::sendFrameClaimingLength(std::uint8_t p_type, const Bytes& p_payload,
                                             std::size_t p_claimed) {
    Bytes frame = encodeTypedFrame(p_type, p_payload);
    const auto claimed = static_cast<std::uint8_t>(std::clamp<std::size_t>(p_claimed, 1, 255));
    frame[0] = static_cast<std::uint8_t>((frame[0] & 0xFEU) | (claimed >> 7));
    frame[1] = static_cast<std::uint8_t>(claimed & 0x7FU);
    enqueue(std::move(frame));
}

bool CableSimulator::waitUntilSent(std::chrono::milliseconds p_timeout) const {
    std::unique_lock lock(m_writeMutex);
    return m_writeDone.wait_for(lock, p_timeout, [&] { return m_outgoing.empty() && m_inFlight == 0; });
}

std::uint64_t CableSimulator::bytesSent() const {
    std::lock_guard lock(m_writeMutex);
    return m_bytesSent;
}

void CableSimulator::writerLoop() {
    std::unique_lock lock(m_writeMutex);
    for (;;) {
        m_writeWake.wait(lock, [&] { return m_stopping || !m_outgoing.empty(); });
        if (m_stopping) {
            return;
        }
        const std::size_t size = std::min(m_outgoing.size(), m_paced ? PACED_CHUNK : UNPACED_CHUNK);
        const Bytes chunk(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(size));
        m_outgoing.erase(m_outgoing.begin(), m_outgoing.begin() + static_cast<std::ptrdiff_t>(size));
        m_inFlight = size;
        if (m_paced) {
            // Schedule by absolute time: the chunk leaves when the line has carried its last byte.
            // An idle line restarts the schedule, so that idle time is not sent as a burst later.
            const auto lineTime = [](std::uint64_t p_bytes) {
                return std::chrono::nanoseconds(p_bytes * 1'000'000'000ULL / LINE_BYTES_PER_SECOND);
            };
            const Clock::time_point now = Clock::now();
            if (m_lineEpoch + lineTime(m_lineBytes) < now) {
                m_lineEpoch = now;
                m_lineBytes = 0;
            }
            m_lineBytes += size;
            const Clock::time_point due = m_lineEpoch + lineTime(m_lineBytes);
            if (m_writeWake.wait_until(lock, due, [&] { return m_stopping; })) {
                return;
            }
        }
        lock.unlock();
        const bool written = writeAll(chunk.data(), chunk.size());
        lock.lock();
        if (written) {
            m_bytesSent += size;
        }
        m_inFlight = 0;
        m_writeDone.notify_all();
    }
}

bool CableSimulator::writeAll(const std::uint8_t* p_data, std::size_t p_size) {
    std::lock_guard lock(m_portMutex);
    if (!m_port || !m_plugged) {
        return false;
    }
    std::size_t done = 0;
    while (done < p_size) {
        const ssize_t written = ::write(m_port->master, p_data + done, p_size - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        // The pty is full until the host reads: wait for room, or for an unplug.
        pollfd fds[2] = {{m_port->master, POLLOUT, 0}, {m_port->wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return false;
        }
    }
    return true;
}

std::size_t CableSimulator::replayJ1939(const std::string& p_path) {
    const std::vector<CanFrame> log = TrafficLog::readJ1939(p_path);
    Bytes bytes;
    bytes.reserve(log.size() * FIXED_FRAME_LENGTH);
    for (const CanFrame& frame : log) {
        const Bytes wire = encodeFrame(CABLE_FRAME, frame.toPayload());
        bytes.insert(bytes.end(), wire.begin(), wire.end());
    }
    enqueue(std::move(bytes));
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
    enqueue(std::move(bytes));
    return count;
}

// --- modules ----------------------------------------------------------------------------------

void CableSimulator::adoptModule(std::unique_ptr<BusModule> p_module) {
    p_module->attach([this](const BusModule& p_from, const Bytes& p_payload) {
        return emitFromModule(p_from, p_payload);
    });
    {
        std::lock_guard lock(m_moduleMutex);
        m_moduleDue.push_back(Clock::now() + p_module->interval());
        m_modules.push_back(std::move(p_module));
        ++m_moduleGeneration;
    }
    m_moduleWake.notify_all();
}

bool CableSimulator::emitFromModule(const BusModule& p_module, const Bytes& p_payload) {
    const Bytes frame = encodeFrame(p_module.frameType(), p_payload);
    std::lock_guard lock(m_stateMutex);
    if (m_silent || m_linkMode == 0 || !p_module.activeIn(m_linkMode) || p_module.silent() || !m_plugged) {
        return false;
    }
    enqueue(frame);
    return true;
}

void CableSimulator::schedulerLoop() {
    std::unique_lock lock(m_moduleMutex);
    while (!m_moduleStop) {
        bool cableQuiet = false;
        std::uint8_t mode = 0;
        {
            std::lock_guard state(m_stateMutex);
            cableQuiet = m_silent;
            mode = m_linkMode;
        }
        const auto mayRun = [&](const BusModule& p_module) {
            return !cableQuiet && mode != 0 && p_module.activeIn(mode) && !p_module.silent() && m_plugged;
        };
        while (!m_hostFrames.empty()) {
            const HostFrame frame = std::move(m_hostFrames.front());
            m_hostFrames.pop_front();
            for (const auto& module : m_modules) {
                if (module->frameType() == frame.type && mayRun(*module)) {
                    module->onHostFrame(frame.payload);
                }
            }
        }
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (std::size_t i = 0; i < m_modules.size(); ++i) {
            BusModule& module = *m_modules[i];
            if (m_moduleDue[i] <= now) {
                if (mayRun(module)) {
                    module.onTick();
                }
                const auto interval = std::max(module.interval(), std::chrono::milliseconds(1));
                m_moduleDue[i] += interval;
                if (m_moduleDue[i] <= now) {
                    m_moduleDue[i] = now + interval;
                }
            }
            next = next ? std::min(*next, m_moduleDue[i]) : m_moduleDue[i];
        }
        const std::uint64_t generation = m_moduleGeneration;
        const auto woken = [&] {
            return m_moduleStop || !m_hostFrames.empty() || m_moduleGeneration != generation;
        };
        if (next) {
            m_moduleWake.wait_until(lock, *next, woken);
        } else {
            m_moduleWake.wait(lock, woken);
        }
    }
}

} // namespace cablesim
