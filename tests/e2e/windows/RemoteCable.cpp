#include "RemoteCable.h"

#include "ControlProtocol.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace e2e {

namespace control = cablesim::control;

namespace {

std::string flag(bool p_on) {
    return p_on ? "1" : "0";
}

std::string milliseconds(std::chrono::milliseconds p_timeout) {
    return std::to_string(std::max<long long>(p_timeout.count(), 0));
}

// Winsock, started once for the test program.
void startWinsock() {
    static const bool started = [] {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            throw std::runtime_error("WSAStartup failed");
        }
        return true;
    }();
    (void)started;
}

// How long the server may take to answer a command beyond the wait the command itself asks for.
// An answer that takes longer means a lost command or a stuck server: the call fails, naming it,
// instead of leaving the test waiting for ever.
constexpr auto ANSWER_TIME = std::chrono::seconds(20);

using Clock = std::chrono::steady_clock;

std::string secondsText(Clock::duration p_duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(p_duration).count()) + " s";
}

// Waits until p_connection can be read (or written) or p_deadline passes; false at the deadline.
bool waitReady(SOCKET p_connection, bool p_write, Clock::time_point p_deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(p_deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        WSAPOLLFD watched{};
        watched.fd = p_connection;
        watched.events = p_write ? POLLWRNORM : POLLRDNORM;
        const int ready = WSAPoll(&watched, 1, static_cast<INT>(std::min<long long>(left.count(), INT_MAX)));
        if (ready > 0) {
            return true; // ready, closed or failed: the call that follows tells which
        }
        if (ready < 0) {
            throw std::runtime_error("the cable server's connection failed (WSAPoll: error " +
                                     std::to_string(WSAGetLastError()) + ")");
        }
    }
}

SOCKET connectToServer(Clock::time_point p_deadline) {
    startWinsock();
    const char* port = std::getenv(control::SERVER_PORT_VARIABLE);
    if (port == nullptr || *port == '\0') {
        throw std::runtime_error(std::string(control::SERVER_PORT_VARIABLE) +
                                 " is not set: run the test through tests/wine/run.sh");
    }
    const SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET) {
        throw std::runtime_error("no socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connected without blocking, so that the deadline holds here too; then blocking again (every
    // read and write waits for its socket first, with the deadline).
    u_long nonBlocking = 1;
    ioctlsocket(connection, static_cast<long>(FIONBIO), &nonBlocking);
    const bool started = connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                         WSAGetLastError() == WSAEWOULDBLOCK;
    int error = 0;
    int errorSize = sizeof error;
    const bool connected =
        started && waitReady(connection, true, p_deadline) &&
        getsockopt(connection, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &errorSize) == 0 && error == 0;
    nonBlocking = 0;
    ioctlsocket(connection, static_cast<long>(FIONBIO), &nonBlocking);
    if (!connected) {
        closesocket(connection);
        throw std::runtime_error(std::string("the cable server on port ") + port + " does not answer");
    }
    const BOOL noDelay = TRUE;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    return connection;
}

// One command's exchange on one connection, each step bounded by the same deadline. A step that
// runs out of time throws, naming the command and what it waited for.
class Exchange {
public:
    Exchange(SOCKET p_connection, const std::string& p_command, Clock::duration p_serverWait)
        : m_connection(p_connection), m_command(p_command), m_allowed(p_serverWait + ANSWER_TIME),
          m_deadline(Clock::now() + m_allowed) {}

    void sendLine() {
        const std::string text = m_command + "\n";
        std::size_t sent = 0;
        while (sent < text.size()) {
            ready(true, "to take the command");
            const int n = send(m_connection, text.data() + sent, static_cast<int>(text.size() - sent), 0);
            if (n <= 0) {
                throw std::runtime_error("the cable server went away (sending \"" + m_command + "\")");
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // One line (without its end); the connection's bytes past it stay for the next line.
    std::string receiveLine() {
        for (;;) {
            const std::size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            ready(false, "to answer");
            char buffer[65536];
            const int n = recv(m_connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                throw std::runtime_error("the cable server went away (answering \"" + m_command + "\")");
            }
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    void ready(bool p_write, const char* p_what) {
        if (!waitReady(m_connection, p_write, m_deadline)) {
            throw std::runtime_error("waited " + secondsText(m_allowed) + " for the cable server " + p_what +
                                     " \"" + m_command + "\"");
        }
    }

    SOCKET m_connection;
    const std::string m_command;
    Clock::duration m_allowed;
    Clock::time_point m_deadline;
    std::string m_pending;
};

} // namespace

RemoteCable::RemoteCable(Options p_options) {
    std::string version;
    if (p_options.version != cablesim::CableSimulator::DEFAULT_VERSION) {
        version = " " + control::toHex(Bytes(p_options.version.begin(), p_options.version.end()));
    }
    std::string link = "auto";
    if (!p_options.linkPath.empty()) {
        link = p_options.linkPath;
        for (char& c : link) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    const std::vector<std::string> made = control::words(call("new " + flag(p_options.paced) + " " + link + version));
    if (made.size() != 2) {
        throw std::runtime_error("the cable server answered new with something else");
    }
    m_id = made[0];
    // The simulator's clock on this side: of a few readings, the one with the shortest round trip,
    // taken at its middle (so a frame's time is off by at most half that round trip).
    Clock::duration shortest = Clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point asked = Clock::now();
        const std::chrono::microseconds simulator = simulatorNow();
        const Clock::time_point answered = Clock::now();
        if (answered - asked < shortest) {
            shortest = answered - asked;
            m_epoch = asked + (answered - asked) / 2 - simulator;
        }
    }
    m_portName = made[1];
    for (char& c : m_portName) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

RemoteCable::~RemoteCable() {
    try {
        command("close");
    } catch (const std::exception&) {
        // The server is gone already; its end removed the cable.
    }
    std::lock_guard lock(m_poolMutex);
    for (const SOCKET connection : m_idle) {
        closesocket(connection);
    }
}

SOCKET RemoteCable::takeConnection() const {
    {
        std::lock_guard lock(m_poolMutex);
        if (!m_idle.empty()) {
            const SOCKET connection = m_idle.back();
            m_idle.pop_back();
            return connection;
        }
    }
    return connectToServer(Clock::now() + ANSWER_TIME);
}

void RemoteCable::giveBack(SOCKET p_connection) const {
    std::lock_guard lock(m_poolMutex);
    m_idle.push_back(p_connection);
}

std::vector<std::string> RemoteCable::callLines(const std::string& p_command, std::size_t& p_count,
                                                std::chrono::milliseconds p_serverWait) const {
    const SOCKET connection = takeConnection();
    std::vector<std::string> lines;
    try {
        Exchange exchange(connection, p_command, p_serverWait);
        exchange.sendLine();
        lines.push_back(exchange.receiveLine());
        if (lines[0].rfind("ok", 0) != 0) {
            giveBack(connection);
            throw std::logic_error("cable server: " + p_command + ": " + lines[0]);
        }
        if (p_count != 0) {
            // The first value of the answer says how many lines follow.
            const auto values = control::words(lines[0]);
            const auto following = values.size() > 1 ? control::number(values[1], 0, 1LL << 40) : std::nullopt;
            if (!following) {
                throw std::runtime_error("cable server: " + p_command + ": " + lines[0]);
            }
            p_count = static_cast<std::size_t>(*following);
            for (std::size_t i = 0; i < p_count; ++i) {
                lines.push_back(exchange.receiveLine());
            }
        }
    } catch (const std::logic_error&) {
        throw;
    } catch (...) {
        // A connection whose exchange broke off may still carry its answer: it is never used again.
        closesocket(connection);
        throw;
    }
    giveBack(connection);
    return lines;
}

std::string RemoteCable::call(const std::string& p_command, std::chrono::milliseconds p_serverWait) const {
    std::size_t none = 0;
    const std::string line = callLines(p_command, none, p_serverWait)[0];
    return line.size() > 3 ? line.substr(3) : std::string();
}

std::uint64_t RemoteCable::count(const std::string& p_rest) const {
    const auto value = control::number(command(p_rest), 0, INT64_MAX);
    if (!value) {
        throw std::runtime_error("cable server: " + p_rest + " gave no number");
    }
    return static_cast<std::uint64_t>(*value);
}

void RemoteCable::unplug() { command("unplug"); }
void RemoteCable::replug() { command("replug"); }
bool RemoteCable::plugged() const { return yes("plugged"); }

std::uint8_t RemoteCable::linkMode() const { return static_cast<std::uint8_t>(count("link-mode")); }
bool RemoteCable::waitForLinkMode(std::uint8_t p_mode, std::chrono::milliseconds p_timeout) const {
    return yes("wait-link-mode " + std::to_string(p_mode) + " " + milliseconds(p_timeout), p_timeout);
}
void RemoteCable::setAckEnabled(bool p_enabled) { command("ack " + flag(p_enabled)); }
void RemoteCable::setModeReply(std::uint8_t p_requested, std::optional<std::uint8_t> p_answer) {
    command("mode-reply " + std::to_string(p_requested) + " " + (p_answer ? std::to_string(*p_answer) : "-"));
}
void RemoteCable::clearModeReplies() { command("clear-mode-replies"); }
void RemoteCable::setVersion(const Version& p_version) {
    command("version " + control::toHex(Bytes(p_version.begin(), p_version.end())));
}
void RemoteCable::setVersionEnabled(bool p_enabled) { command("version-enabled " + flag(p_enabled)); }
void RemoteCable::setSilent(bool p_silent) { command("silent " + flag(p_silent)); }
void RemoteCable::setReading(bool p_reading) { command("reading " + flag(p_reading)); }

std::vector<cablesim::ReceivedFrame> RemoteCable::refreshedFrames() const {
    std::size_t known = 0;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_framesMutex);
        known = m_frames.size();
        generation = m_framesGeneration;
    }
    std::size_t count = 1; // asks for the lines
    const std::vector<std::string> lines = callLines(m_id + " frames " + std::to_string(known), count);
    std::lock_guard lock(m_framesMutex);
    // Another call may have added these frames meanwhile, or the record may have been cleared: then
    // the lines are not the continuation of what this side holds.
    if (m_frames.size() == known && m_framesGeneration == generation) {
        for (std::size_t i = 1; i < lines.size(); ++i) {
            auto line = control::parseFrame(lines[i]);
            if (!line) {
                throw std::runtime_error("cable server: a frame line it cannot have written: " + lines[i]);
            }
            m_frames.push_back({line->type, std::move(line->payload), std::move(line->wire),
                                m_epoch + std::chrono::microseconds(line->micros)});
        }
    }
    return m_frames;
}

std::vector<cablesim::ReceivedFrame> RemoteCable::frames() const { return refreshedFrames(); }
std::size_t RemoteCable::frameCount() const { return static_cast<std::size_t>(count("frame-count")); }
void RemoteCable::clearFrames() {
    // No lock is held over the call: a refresh that fetched the old record's frames meanwhile finds
    // the generation changed and drops them.
    command("clear-frames");
    std::lock_guard lock(m_framesMutex);
    ++m_framesGeneration;
    m_frames.clear();
}

bool RemoteCable::waitForFrames(const FramesPredicate& p_predicate, std::chrono::milliseconds p_timeout) const {
    const auto deadline = Clock::now() + p_timeout;
    for (;;) {
        const std::vector<cablesim::ReceivedFrame> now = refreshedFrames();
        if (p_predicate(now)) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // The server answers as soon as the record changes, or at the deadline.
        command("wait-frames " + std::to_string(now.size()) + " " + milliseconds(left), left);
    }
}

bool RemoteCable::waitForFrameCount(std::size_t p_count, std::chrono::milliseconds p_timeout) const {
    return waitForFrames([p_count](const auto& p_frames) { return p_frames.size() >= p_count; }, p_timeout);
}

std::optional<cablesim::ReceivedFrame> RemoteCable::waitForFrame(const FramePredicate& p_predicate,
                                                                 std::chrono::milliseconds p_timeout,
                                                                 std::size_t p_from) const {
    std::optional<cablesim::ReceivedFrame> found;
    waitForFrames(
        [&](const std::vector<cablesim::ReceivedFrame>& p_frames) {
            found = cablesim::firstMatch(p_frames, p_predicate, p_from);
            return found.has_value();
        },
        p_timeout);
    return found;
}

std::uint64_t RemoteCable::droppedFrames() const { return count("dropped"); }

void RemoteCable::setPaced(bool p_paced) { command("paced " + flag(p_paced)); }
void RemoteCable::sendFrame(std::uint8_t p_type, const Bytes& p_payload) {
    command("send-frame " + std::to_string(p_type) + " " + control::toHex(p_payload));
}
void RemoteCable::sendRaw(const Bytes& p_bytes) { command("send-raw " + control::toHex(p_bytes)); }
void RemoteCable::sendGarbage(std::size_t p_count, bool p_startBytes) {
    command("garbage " + std::to_string(p_count) + " " + flag(p_startBytes));
}
void RemoteCable::sendTruncatedFrame(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_keep) {
    command("truncated " + std::to_string(p_type) + " " + control::toHex(p_payload) + " " + std::to_string(p_keep));
}
void RemoteCable::sendFrameWithFlippedBit(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_bit) {
    command("flipped " + std::to_string(p_type) + " " + control::toHex(p_payload) + " " + std::to_string(p_bit));
}
void RemoteCable::sendFrameClaimingLength(std::uint8_t p_type, const Bytes& p_payload, std::size_t p_claimed) {
    command("claiming " + std::to_string(p_type) + " " + control::toHex(p_payload) + " " +
            std::to_string(p_claimed));
}
bool RemoteCable::waitUntilSent(std::chrono::milliseconds p_timeout) const {
    return yes("wait-sent " + milliseconds(p_timeout), p_timeout);
}
std::uint64_t RemoteCable::bytesSent() const { return count("bytes-sent"); }

std::size_t RemoteCable::replayJ1939(const std::string& p_path) {
    return static_cast<std::size_t>(count("replay-j1939 " + std::filesystem::path(p_path).filename().string()));
}
std::size_t RemoteCable::replayJ1708(const std::string& p_path) {
    return static_cast<std::size_t>(count("replay-j1708 " + std::filesystem::path(p_path).filename().string()));
}

void RemoteCable::addModule(const std::string& p_name) { command("module " + p_name); }

std::vector<std::string> RemoteCable::listing(const std::string& p_command) const {
    std::size_t count = 1; // asks for the lines
    std::vector<std::string> lines = callLines(m_id + " " + p_command, count);
    lines.erase(lines.begin());
    return lines;
}

} // namespace e2e
