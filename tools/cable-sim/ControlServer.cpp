#include "ControlServer.h"

#include "AldlModule.h"
#include "AtaModule.h"
#include "CableSimulator.h"
#include "ControlProtocol.h"
#include "J1939Module.h"
#include "TrafficLog.h"
#include "errors/Exception.h"

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cablesim {

struct ControlServer::Cable {
    explicit Cable(CableSimulator::Options p_options) : simulator(std::move(p_options)) {}
    CableSimulator simulator;
    const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
};

namespace {

using control::number;

constexpr long long MAX_WAIT_MS = 600'000;
constexpr int FIRST_AUTO_COM = 40;

std::string ok(const std::string& p_values = {}) {
    return p_values.empty() ? "ok" : "ok " + p_values;
}
std::string error(const std::string& p_reason) {
    return "error " + p_reason;
}

// A link name is one plain file name: nothing a client sends may reach outside the link folder.
bool plainFileName(const std::string& p_name) {
    return !p_name.empty() && p_name != "." && p_name != ".." && p_name.find('/') == std::string::npos &&
           p_name.find('\0') == std::string::npos;
}

bool sendAll(int p_socket, const std::string& p_text) {
    std::size_t sent = 0;
    while (sent < p_text.size()) {
        const ssize_t n = ::send(p_socket, p_text.data() + sent, p_text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

ControlServer::ControlServer(std::string p_linkFolder, std::uint16_t p_port)
    : m_linkFolder(std::move(p_linkFolder)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        throw Exception(__FILE__, __LINE__, "cannot make a socket", errno);
    }
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never reachable from another machine
    address.sin_port = htons(p_port);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int code = errno;
        ::close(m_listener);
        throw Exception(__FILE__, __LINE__, ("cannot listen on 127.0.0.1:" + std::to_string(p_port)).c_str(), code);
    }
    m_port = ntohs(address.sin_port);
}

ControlServer::~ControlServer() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        for (const int connection : m_connections) {
            ::shutdown(connection, SHUT_RDWR); // its thread reads the end and leaves
        }
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ::close(m_listener);
    std::lock_guard lock(m_mutex);
    m_cables.clear();
}

void ControlServer::run(int p_stopDescriptor) {
    for (;;) {
        pollfd fds[2] = {{p_stopDescriptor, POLLIN, 0}, {m_listener, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Exception(__FILE__, __LINE__, "poll failed", errno);
        }
        if (fds[0].revents != 0) {
            return;
        }
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        std::lock_guard lock(m_mutex);
        m_connections.push_back(connection);
        m_threads.emplace_back([this, connection] { serve(connection); });
    }
}

void ControlServer::serve(int p_connection) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(p_connection, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        bool alive = true;
        while (alive && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            alive = sendAll(p_connection, execute(line) + "\n");
        }
        if (!alive || pending.size() > (1u << 20)) {
            break; // a line over 1 MiB is no command
        }
    }
    std::lock_guard lock(m_mutex);
    std::erase(m_connections, p_connection);
    ::close(p_connection);
}

std::shared_ptr<ControlServer::Cable> ControlServer::cable(long long p_id) {
    std::lock_guard lock(m_mutex);
    const auto found = m_cables.find(p_id);
    return found == m_cables.end() ? nullptr : found->second;
}

std::string ControlServer::execute(const std::string& p_line) {
    const std::vector<std::string> words = control::words(p_line);
    if (words.empty()) {
        return error("empty command");
    }
    try {
        if (words[0] == "new") {
            return makeCable(words);
        }
        const auto id = number(words[0], 1, INT64_MAX);
        if (!id || words.size() < 2) {
            return error("want new or a cable number and a command");
        }
        if (words[1] == "close") {
            std::shared_ptr<Cable> gone;
            {
                std::lock_guard lock(m_mutex);
                const auto found = m_cables.find(*id);
                if (found == m_cables.end()) {
                    return error("no cable " + words[0]);
                }
                gone = std::move(found->second);
                m_cables.erase(found);
            }
            return ok(); // the last command in flight on it ends it
        }
        const std::shared_ptr<Cable> target = cable(*id);
        if (!target) {
            return error("no cable " + words[0]);
        }
        return executeOn(*target, words);
    } catch (const std::exception& failure) {
        return error(failure.what());
    } catch (const Exception& failure) {
        return error(failure.message());
    }
}

std::string ControlServer::makeCable(const std::vector<std::string>& p_words) {
    // new PACED LINK [VERSION]
    if (p_words.size() < 3 || p_words.size() > 4) {
        return error("usage: new PACED LINK [VERSION]");
    }
    const auto paced = number(p_words[1], 0, 1);
    CableSimulator::Options options;
    options.paced = paced.value_or(0) == 1;
    if (!paced || (p_words[2] != "-" && !plainFileName(p_words[2]))) {
        return error("usage: new PACED LINK [VERSION]; LINK is a plain file name, auto or -");
    }
    std::string link = p_words[2];
    if (link == "auto") {
        // The first comN from com40 up that names nothing yet: a COM port of its own for Wine.
        std::lock_guard lock(m_mutex);
        for (int n = FIRST_AUTO_COM;; ++n) {
            link = "com" + std::to_string(n);
            std::error_code ignored;
            if (!std::filesystem::is_symlink(m_linkFolder + "/" + link, ignored) &&
                !std::filesystem::exists(m_linkFolder + "/" + link, ignored) && m_links.count(link) == 0) {
                break;
            }
        }
        m_links.insert(link);
    }
    if (link != "-") {
        options.linkPath = m_linkFolder + "/" + link;
    }
    if (p_words.size() == 4) {
        const auto version = control::fromHex(p_words[3]);
        if (!version || version->size() != options.version.size()) {
            return error("a version is five bytes");
        }
        std::copy(version->begin(), version->end(), options.version.begin());
    }
    auto made = std::make_shared<Cable>(std::move(options));
    std::lock_guard lock(m_mutex);
    const long long id = m_nextId++;
    m_cables.emplace(id, std::move(made));
    return ok(std::to_string(id) + " " + link);
}

std::string ControlServer::executeOn(Cable& p_cable, const std::vector<std::string>& p_words) {
    CableSimulator& sim = p_cable.simulator;
    const std::string& command = p_words[1];
    const std::size_t arguments = p_words.size() - 2;
    const auto argument = [&](std::size_t p_index) -> const std::string& { return p_words[2 + p_index]; };
    const auto flag = [&]() { return arguments == 1 ? number(argument(0), 0, 1) : std::nullopt; };
    const auto bytes = [&](std::size_t p_index) {
        return arguments > p_index ? control::fromHex(argument(p_index)) : std::nullopt;
    };
    const auto value = [&](std::size_t p_index, long long p_max) {
        return arguments > p_index ? number(argument(p_index), 0, p_max) : std::nullopt;
    };
    const auto milliseconds = [](long long p_ms) { return std::chrono::milliseconds(p_ms); };
    const std::string usage = error("bad arguments for " + command);

    if (command == "now") {
        return ok(std::to_string(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - p_cable.epoch)
                .count()));
    }
    if (command == "port") {
        const std::string path = sim.portPath();
        return ok(path.empty() ? "-" : path);
    }
    if (command == "unplug" || command == "replug") {
        command == "unplug" ? sim.unplug() : sim.replug();
        return ok();
    }
    if (command == "plugged") {
        return ok(sim.plugged() ? "1" : "0");
    }
    if (command == "link-mode") {
        return ok(std::to_string(sim.linkMode()));
    }
    if (command == "wait-link-mode") {
        const auto mode = value(0, 255);
        const auto ms = value(1, MAX_WAIT_MS);
        if (!mode || !ms) {
            return usage;
        }
        return ok(sim.waitForLinkMode(static_cast<std::uint8_t>(*mode), milliseconds(*ms)) ? "1" : "0");
    }
    if (command == "ack" || command == "version-enabled" || command == "silent" || command == "reading" ||
        command == "paced") {
        const auto on = flag();
        if (!on) {
            return usage;
        }
        if (command == "ack") {
            sim.setAckEnabled(*on == 1);
        } else if (command == "version-enabled") {
            sim.setVersionEnabled(*on == 1);
        } else if (command == "silent") {
            sim.setSilent(*on == 1);
        } else if (command == "reading") {
            sim.setReading(*on == 1);
        } else {
            sim.setPaced(*on == 1);
        }
        return ok();
    }
    if (command == "mode-reply") {
        const auto requested = value(0, 255);
        if (!requested || arguments != 2) {
            return usage;
        }
        if (argument(1) == "-") {
            sim.setModeReply(static_cast<std::uint8_t>(*requested), std::nullopt);
        } else {
            const auto answer = value(1, 255);
            if (!answer) {
                return usage;
            }
            sim.setModeReply(static_cast<std::uint8_t>(*requested), static_cast<std::uint8_t>(*answer));
        }
        return ok();
    }
    if (command == "clear-mode-replies") {
        sim.clearModeReplies();
        return ok();
    }
    if (command == "version") {
        const auto version = bytes(0);
        if (!version || version->size() != CableSimulator::Version{}.size()) {
            return usage;
        }
        CableSimulator::Version five{};
        std::copy(version->begin(), version->end(), five.begin());
        sim.setVersion(five);
        return ok();
    }
    if (command == "frames") {
        const auto from = value(0, INT64_MAX);
        if (!from) {
            return usage;
        }
        const std::vector<ReceivedFrame> frames = sim.frames();
        std::string answer;
        std::size_t count = 0;
        for (std::size_t i = static_cast<std::size_t>(*from); i < frames.size(); ++i, ++count) {
            const auto micros =
                std::chrono::duration_cast<std::chrono::microseconds>(frames[i].time - p_cable.epoch).count();
            answer += "\n" + control::formatFrame({frames[i].type, frames[i].payload, frames[i].wire,
                                                   std::max<long long>(micros, 0)});
        }
        return ok(std::to_string(count)) + answer;
    }
    if (command == "frame-count") {
        return ok(std::to_string(sim.frameCount()));
    }
    if (command == "clear-frames") {
        sim.clearFrames();
        return ok();
    }
    if (command == "wait-frames") {
        const auto known = value(0, INT64_MAX);
        const auto ms = value(1, MAX_WAIT_MS);
        if (!known || !ms) {
            return usage;
        }
        const auto count = static_cast<std::size_t>(*known);
        sim.waitForFrames([count](const std::vector<ReceivedFrame>& p_frames) { return p_frames.size() != count; },
                          milliseconds(*ms));
        return ok(std::to_string(sim.frameCount()));
    }
    if (command == "send-frame" || command == "send-raw") {
        const bool frame = command == "send-frame";
        const auto type = frame ? value(0, 255) : std::optional<long long>(0);
        const auto payload = bytes(frame ? 1 : 0);
        if (!type || !payload || arguments != (frame ? 2u : 1u)) {
            return usage;
        }
        frame ? sim.sendFrame(static_cast<std::uint8_t>(*type), *payload) : sim.sendRaw(*payload);
        return ok();
    }
    if (command == "garbage") {
        const auto count = value(0, 1 << 24);
        const auto starts = value(1, 1);
        if (!count || !starts) {
            return usage;
        }
        sim.sendGarbage(static_cast<std::size_t>(*count), *starts == 1);
        return ok();
    }
    if (command == "truncated" || command == "flipped" || command == "claiming") {
        const auto type = value(0, 255);
        const auto payload = bytes(1);
        const auto third = value(2, INT64_MAX);
        if (!type || !payload || !third || arguments != 3) {
            return usage;
        }
        const auto kind = static_cast<std::uint8_t>(*type);
        const auto count = static_cast<std::size_t>(*third);
        if (command == "truncated") {
            sim.sendTruncatedFrame(kind, *payload, count);
        } else if (command == "flipped") {
            sim.sendFrameWithFlippedBit(kind, *payload, count);
        } else {
            sim.sendFrameClaimingLength(kind, *payload, count);
        }
        return ok();
    }
    if (command == "wait-sent") {
        const auto ms = value(0, MAX_WAIT_MS);
        if (!ms) {
            return usage;
        }
        return ok(sim.waitUntilSent(milliseconds(*ms)) ? "1" : "0");
    }
    if (command == "bytes-sent") {
        return ok(std::to_string(sim.bytesSent()));
    }
    if (command == "dropped") {
        return ok(std::to_string(sim.droppedFrames()));
    }
    if (command == "replay-j1939" || command == "replay-j1708") {
        // A recording by its file name in the simulator's own data folder, nothing else.
        if (arguments != 1 || !plainFileName(argument(0))) {
            return usage;
        }
        const std::string path = TrafficLog::dataDir() + "/" + argument(0);
        const std::size_t queued = command == "replay-j1939" ? sim.replayJ1939(path) : sim.replayJ1708(path);
        return ok(std::to_string(queued));
    }
    if (command == "module") {
        if (arguments != 1) {
            return usage;
        }
        if (argument(0) == "j1939") {
            sim.addModule(std::make_unique<J1939Module>());
        } else if (argument(0) == "ata") {
            sim.addModule(std::make_unique<AtaModule>());
        } else if (argument(0) == "aldl") {
            sim.addModule(std::make_unique<AldlModule>());
        } else {
            return usage;
        }
        return ok();
    }
    return error("unknown command " + command);
}

} // namespace cablesim
