#include "ControlServer.h"

#include "AldlModule.h"
#include "AtaModule.h"
#include "CableSimulator.h"
#include "ControlProtocol.h"
#include "EngineEcu.h"
#include "J1939Module.h"
#include "TrafficLog.h"
#include "UdsEcu.h"
#include "errors/Exception.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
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
    std::atomic<EngineEcu*> ecu{nullptr}; // its engine ECU, owned by the simulator, once "module ecu" added it
    std::atomic<UdsEcu*> uds{nullptr};    // its UDS ECU likewise, once "module uds" added it
    std::array<std::atomic<bool>, 256> udsAddresses{}; // the addresses "module uds ADDRESS" took
};

namespace {

using control::number;

// The longest wait a client may ask of the server: ten minutes, the longest a test program runs, so
// that no request can hold a connection for ever.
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

namespace {

// One command on one cable: its words and the readings of its arguments that the commands share.
struct Call {
    CableSimulator& sim;
    std::atomic<EngineEcu*>& ecu;
    std::atomic<UdsEcu*>& uds;
    std::array<std::atomic<bool>, 256>& udsAddresses;
    std::chrono::steady_clock::time_point epoch;
    const std::vector<std::string>& words;

    const std::string& command() const { return words[1]; }
    std::size_t arguments() const { return words.size() - 2; }
    const std::string& argument(std::size_t p_index) const { return words[2 + p_index]; }
    std::optional<long long> flag() const { return arguments() == 1 ? number(argument(0), 0, 1) : std::nullopt; }
    std::optional<Bytes> bytes(std::size_t p_index) const {
        return arguments() > p_index ? control::fromHex(argument(p_index)) : std::nullopt;
    }
    std::optional<long long> value(std::size_t p_index, long long p_max) const {
        return arguments() > p_index ? number(argument(p_index), 0, p_max) : std::nullopt;
    }
    std::string usage() const { return error("bad arguments for " + command()); }
    long long micros(std::chrono::steady_clock::time_point p_time) const {
        return std::max<long long>(
            std::chrono::duration_cast<std::chrono::microseconds>(p_time - epoch).count(), 0);
    }
};

using Handler = std::string (*)(Call&);
using std::chrono::milliseconds;

std::string setSwitch(Call& p_call) {
    const auto on = p_call.flag();
    if (!on) {
        return p_call.usage();
    }
    static const std::map<std::string, void (CableSimulator::*)(bool)> SWITCHES{
        {"ack", &CableSimulator::setAckEnabled}, {"version-enabled", &CableSimulator::setVersionEnabled},
        {"silent", &CableSimulator::setSilent},  {"reading", &CableSimulator::setReading},
        {"paced", &CableSimulator::setPaced}};
    (p_call.sim.*SWITCHES.at(p_call.command()))(*on == 1);
    return ok();
}

std::string modeReply(Call& p_call) {
    const auto requested = p_call.value(0, 255);
    if (!requested || p_call.arguments() != 2) {
        return p_call.usage();
    }
    if (p_call.argument(1) == "-") {
        p_call.sim.setModeReply(static_cast<std::uint8_t>(*requested), std::nullopt);
        return ok();
    }
    const auto answer = p_call.value(1, 255);
    if (!answer) {
        return p_call.usage();
    }
    p_call.sim.setModeReply(static_cast<std::uint8_t>(*requested), static_cast<std::uint8_t>(*answer));
    return ok();
}

std::string version(Call& p_call) {
    const auto version = p_call.bytes(0);
    if (!version || version->size() != CableSimulator::Version{}.size()) {
        return p_call.usage();
    }
    CableSimulator::Version five{};
    std::copy(version->begin(), version->end(), five.begin());
    p_call.sim.setVersion(five);
    return ok();
}

// The answer of a listing command FROM: how many items there are from the FROM-th on, then one a line.
template <class Item, class Format>
std::string listFrom(const Call& p_call, const std::vector<Item>& p_items, const Format& p_format) {
    const auto from = p_call.value(0, INT64_MAX);
    if (!from || p_call.arguments() != 1) {
        return p_call.usage();
    }
    std::string answer;
    std::size_t count = 0;
    for (std::size_t i = static_cast<std::size_t>(*from); i < p_items.size(); ++i, ++count) {
        answer += "\n" + p_format(p_items[i]);
    }
    return ok(std::to_string(count)) + answer;
}

std::string frames(Call& p_call) {
    return listFrom(p_call, p_call.sim.frames(), [&p_call](const ReceivedFrame& p_frame) {
        return control::formatFrame({p_frame.type, p_frame.payload, p_frame.wire, p_call.micros(p_frame.time)});
    });
}

std::string waitFrames(Call& p_call) {
    const auto known = p_call.value(0, INT64_MAX);
    const auto ms = p_call.value(1, MAX_WAIT_MS);
    if (!known || !ms) {
        return p_call.usage();
    }
    const auto count = static_cast<std::size_t>(*known);
    p_call.sim.waitForFrames([count](const std::vector<ReceivedFrame>& p_frames) { return p_frames.size() != count; },
                             milliseconds(*ms));
    return ok(std::to_string(p_call.sim.frameCount()));
}

std::string send(Call& p_call) {
    const bool frame = p_call.command() == "send-frame";
    const auto type = frame ? p_call.value(0, 255) : std::optional<long long>(0);
    const auto payload = p_call.bytes(frame ? 1 : 0);
    if (!type || !payload || p_call.arguments() != (frame ? 2u : 1u)) {
        return p_call.usage();
    }
    frame ? p_call.sim.sendFrame(static_cast<std::uint8_t>(*type), *payload) : p_call.sim.sendRaw(*payload);
    return ok();
}

std::string garbage(Call& p_call) {
    const auto count = p_call.value(0, 1 << 24);
    const auto starts = p_call.value(1, 1);
    if (!count || !starts) {
        return p_call.usage();
    }
    p_call.sim.sendGarbage(static_cast<std::size_t>(*count), *starts == 1);
    return ok();
}

std::string damaged(Call& p_call) {
    const auto type = p_call.value(0, 255);
    const auto payload = p_call.bytes(1);
    const auto third = p_call.value(2, INT64_MAX);
    if (!type || !payload || !third || p_call.arguments() != 3) {
        return p_call.usage();
    }
    static const std::map<std::string, void (CableSimulator::*)(std::uint8_t, const Bytes&, std::size_t)> KINDS{
        {"truncated", &CableSimulator::sendTruncatedFrame},
        {"flipped", &CableSimulator::sendFrameWithFlippedBit},
        {"claiming", &CableSimulator::sendFrameClaimingLength}};
    (p_call.sim.*KINDS.at(p_call.command()))(static_cast<std::uint8_t>(*type), *payload,
                                               static_cast<std::size_t>(*third));
    return ok();
}

std::string replay(Call& p_call) {
    // A recording by its file name in the simulator's own data folder, nothing else.
    if (p_call.arguments() != 1 || !plainFileName(p_call.argument(0))) {
        return p_call.usage();
    }
    const std::string path = TrafficLog::dataDir() + "/" + p_call.argument(0);
    const std::size_t queued =
        p_call.command() == "replay-j1939" ? p_call.sim.replayJ1939(path) : p_call.sim.replayJ1708(path);
    return ok(std::to_string(queued));
}

// The modules a cable has one of, which commands of their own drive: where the cable keeps each, and
// what a command says when the cable has none.
template <class Module> struct Single;
template <> struct Single<EngineEcu> {
    static std::atomic<EngineEcu*>& of(Call& p_call) { return p_call.ecu; }
    static constexpr const char* NONE = "no engine ECU on this cable (module ecu)";
    static constexpr const char* TWICE = "the cable has its engine ECU already";
};
template <> struct Single<UdsEcu> {
    static std::atomic<UdsEcu*>& of(Call& p_call) { return p_call.uds; }
    static constexpr const char* NONE = "no UDS ECU on this cable (module uds)";
    static constexpr const char* TWICE = "the cable has its UDS ECU already";
};

template <class Module> std::string addSingle(Call& p_call) {
    auto made = std::make_unique<Module>();
    Module* expected = nullptr;
    // One a cable: the commands below speak to it.
    if (!Single<Module>::of(p_call).compare_exchange_strong(expected, made.get())) {
        return error(Single<Module>::TWICE);
    }
    p_call.sim.addModule(std::move(made));
    return ok();
}

// "uds ADDRESS" (one byte, not 00): one more UDS ECU, at that address, once an address. The uds-
// commands drive the one at 00.
std::string addUdsAt(Call& p_call) {
    const auto address = p_call.bytes(1);
    if (!address || address->size() != 1 || address->front() == 0) {
        return p_call.usage();
    }
    if (p_call.udsAddresses[address->front()].exchange(true)) {
        return error("the cable has a UDS ECU at " + p_call.argument(1) + " already");
    }
    p_call.sim.addModule(std::make_unique<UdsEcu>(address->front()));
    return ok();
}

std::string module(Call& p_call) {
    if (p_call.arguments() == 2 && p_call.argument(0) == "uds") {
        return addUdsAt(p_call);
    }
    if (p_call.arguments() != 1) {
        return p_call.usage();
    }
    const std::string& name = p_call.argument(0);
    if (name == "j1939") {
        p_call.sim.addModule(std::make_unique<J1939Module>());
    } else if (name == "ata") {
        p_call.sim.addModule(std::make_unique<AtaModule>());
    } else if (name == "aldl") {
        p_call.sim.addModule(std::make_unique<AldlModule>());
    } else if (name == "ecu") {
        return addSingle<EngineEcu>(p_call);
    } else if (name == "uds") {
        return addSingle<UdsEcu>(p_call);
    } else {
        return p_call.usage();
    }
    return ok();
}

// The commands of a cable's engine or UDS ECU: each runs on that module, an error while it has none.
template <class Module, std::string (*COMMAND)(Call&, Module&)> std::string onSingle(Call& p_call) {
    Module* const module = Single<Module>::of(p_call).load();
    if (module == nullptr) {
        return error(Single<Module>::NONE);
    }
    return COMMAND(p_call, *module);
}
template <std::string (*COMMAND)(Call&, EngineEcu&)> std::string onEngine(Call& p_call) {
    return onSingle<EngineEcu, COMMAND>(p_call);
}
template <std::string (*COMMAND)(Call&, UdsEcu&)> std::string onUds(Call& p_call) {
    return onSingle<UdsEcu, COMMAND>(p_call);
}

std::string engineDm1(Call& p_call, EngineEcu& p_ecu) {
    const auto on = p_call.flag();
    if (!on) {
        return p_call.usage();
    }
    p_ecu.setDm1(*on == 1);
    return ok();
}

// ADDRESS [NAME as 16 hexadecimal digits, most significant first], or - to stop.
std::string engineContend(Call& p_call, EngineEcu& p_ecu) {
    if (p_call.arguments() == 1 && p_call.argument(0) == "-") {
        p_ecu.contend(std::nullopt);
        return ok();
    }
    const auto address = p_call.value(0, 253);
    const auto name = p_call.arguments() == 2 ? p_call.bytes(1) : std::optional<Bytes>(Bytes(8, 0));
    if (!address || !name || name->size() != 8 || p_call.arguments() > 2) {
        return p_call.usage();
    }
    std::uint64_t value = 0;
    for (const std::uint8_t byte : *name) {
        value = (value << 8) | byte;
    }
    p_ecu.contend(static_cast<std::uint8_t>(*address), p_call.arguments() == 2 ? value : EngineEcu::CONTENDER_NAME);
    return ok();
}

std::string engineAnswer(Call& p_call, EngineEcu& p_ecu) {
    static const std::map<std::string, EngineEcu::TransportAnswer> ANSWERS{
        {"normal", EngineEcu::TransportAnswer::Normal},
        {"ignore", EngineEcu::TransportAnswer::Ignore},
        {"abort", EngineEcu::TransportAnswer::Abort}};
    const auto found = p_call.arguments() == 1 ? ANSWERS.find(p_call.argument(0)) : ANSWERS.end();
    if (found == ANSWERS.end()) {
        return p_call.usage();
    }
    p_ecu.setTransportAnswer(found->second);
    return ok();
}

std::string engineSkipPacket(Call& p_call, EngineEcu& p_ecu) {
    const auto sequence = p_call.value(0, 255);
    if (!sequence) {
        return p_call.usage();
    }
    p_ecu.skipPacketOnce(static_cast<std::uint8_t>(*sequence));
    return ok();
}

std::string engineLost(Call&, EngineEcu& p_ecu) { return ok(p_ecu.addressLost() ? "1" : "0"); }

// FROM: the whole messages the ECU took, from the FROM-th on, one a line: PGN (five hexadecimal
// digits), priority, source, destination (decimal), data.
std::string engineReceived(Call& p_call, EngineEcu& p_ecu) {
    return listFrom(p_call, p_ecu.received(), [](const EngineEcu::Received& p_message) {
        char pgn[8];
        std::snprintf(pgn, sizeof pgn, "%05x", static_cast<unsigned>(p_message.pgn));
        return std::string(pgn) + " " + std::to_string(p_message.priority) + " " + std::to_string(p_message.source) +
               " " + std::to_string(p_message.destination) + " " + control::toHex(p_message.data);
    });
}

// One byte, as two hexadecimal digits.
std::optional<std::uint8_t> byteArgument(const Call& p_call, std::size_t p_index) {
    const auto bytes = p_call.bytes(p_index);
    return bytes && bytes->size() == 1 ? std::optional<std::uint8_t>(bytes->front()) : std::nullopt;
}

std::string udsEnabled(Call& p_call, UdsEcu& p_uds) {
    const auto on = p_call.flag();
    if (!on) {
        return p_call.usage();
    }
    p_uds.setSilent(*on == 0);
    return ok();
}

// BS STMIN, each one byte: the flow control it answers a first frame with.
std::string udsFlow(Call& p_call, UdsEcu& p_uds) {
    const auto blockSize = byteArgument(p_call, 0);
    const auto stMin = byteArgument(p_call, 1);
    if (!blockSize || !stMin || p_call.arguments() != 2) {
        return p_call.usage();
    }
    EcuIsoTp::Flow flow = p_uds.flow();
    flow.blockSize = *blockSize;
    flow.stMin = *stMin;
    p_uds.setFlow(flow);
    return ok();
}

std::string udsWait(Call& p_call, UdsEcu& p_uds) {
    const auto on = p_call.flag();
    if (!on) {
        return p_call.usage();
    }
    EcuIsoTp::Flow flow = p_uds.flow();
    flow.waitFirst = *on == 1;
    p_uds.setFlow(flow);
    return ok();
}

// SERVICE (one byte), or - for none.
std::string udsPending(Call& p_call, UdsEcu& p_uds) {
    if (p_call.arguments() == 1 && p_call.argument(0) == "-") {
        p_uds.setPendingFor(std::nullopt);
        return ok();
    }
    const auto service = byteArgument(p_call, 0);
    if (!service || p_call.arguments() != 1) {
        return p_call.usage();
    }
    p_uds.setPendingFor(*service);
    return ok();
}

// FROM: the whole requests (uds-received) or the flow control frames (uds-flow-controls) it took, from
// the FROM-th on, one a line in hexadecimal.
std::string udsRecord(Call& p_call, UdsEcu& p_uds) {
    return listFrom(p_call, p_call.command() == "uds-received" ? p_uds.requests() : p_uds.flowControls(),
                    [](const Bytes& p_bytes) { return control::toHex(p_bytes); });
}

const std::map<std::string, Handler>& commands() {
    static const std::map<std::string, Handler> TABLE{
        {"now", [](Call& p_call) { return ok(std::to_string(p_call.micros(std::chrono::steady_clock::now()))); }},
        {"port",
         [](Call& p_call) {
             const std::string path = p_call.sim.portPath();
             return ok(path.empty() ? "-" : path);
         }},
        {"unplug",
         [](Call& p_call) {
             p_call.sim.unplug();
             return ok();
         }},
        {"replug",
         [](Call& p_call) {
             p_call.sim.replug();
             return ok();
         }},
        {"plugged", [](Call& p_call) { return ok(p_call.sim.plugged() ? "1" : "0"); }},
        {"link-mode", [](Call& p_call) { return ok(std::to_string(p_call.sim.linkMode())); }},
        {"wait-link-mode",
         [](Call& p_call) {
             const auto mode = p_call.value(0, 255);
             const auto ms = p_call.value(1, MAX_WAIT_MS);
             if (!mode || !ms) {
                 return p_call.usage();
             }
             return ok(p_call.sim.waitForLinkMode(static_cast<std::uint8_t>(*mode), milliseconds(*ms)) ? "1" : "0");
         }},
        {"ack", &setSwitch},
        {"version-enabled", &setSwitch},
        {"silent", &setSwitch},
        {"reading", &setSwitch},
        {"paced", &setSwitch},
        {"mode-reply", &modeReply},
        {"clear-mode-replies",
         [](Call& p_call) {
             p_call.sim.clearModeReplies();
             return ok();
         }},
        {"version", &version},
        {"frames", &frames},
        {"frame-count", [](Call& p_call) { return ok(std::to_string(p_call.sim.frameCount())); }},
        {"clear-frames",
         [](Call& p_call) {
             p_call.sim.clearFrames();
             return ok();
         }},
        {"wait-frames", &waitFrames},
        {"send-frame", &send},
        {"send-raw", &send},
        {"garbage", &garbage},
        {"truncated", &damaged},
        {"flipped", &damaged},
        {"claiming", &damaged},
        {"wait-sent",
         [](Call& p_call) {
             const auto ms = p_call.value(0, MAX_WAIT_MS);
             if (!ms) {
                 return p_call.usage();
             }
             return ok(p_call.sim.waitUntilSent(milliseconds(*ms)) ? "1" : "0");
         }},
        {"bytes-sent", [](Call& p_call) { return ok(std::to_string(p_call.sim.bytesSent())); }},
        {"dropped", [](Call& p_call) { return ok(std::to_string(p_call.sim.droppedFrames())); }},
        {"replay-j1939", &replay},
        {"replay-j1708", &replay},
        {"module", &module},
        {"ecu-dm1", &onEngine<&engineDm1>},
        {"ecu-contend", &onEngine<&engineContend>},
        {"ecu-answer", &onEngine<&engineAnswer>},
        {"ecu-skip-packet", &onEngine<&engineSkipPacket>},
        {"ecu-lost", &onEngine<&engineLost>},
        {"ecu-received", &onEngine<&engineReceived>},
        {"uds-enabled", &onUds<&udsEnabled>},
        {"uds-flow", &onUds<&udsFlow>},
        {"uds-wait", &onUds<&udsWait>},
        {"uds-pending", &onUds<&udsPending>},
        {"uds-received", &onUds<&udsRecord>},
        {"uds-flow-controls", &onUds<&udsRecord>},
    };
    return TABLE;
}

} // namespace

std::string ControlServer::executeOn(Cable& p_cable, const std::vector<std::string>& p_words) {
    const auto found = commands().find(p_words[1]);
    if (found == commands().end()) {
        return error("unknown command " + p_words[1]);
    }
    Call call{p_cable.simulator, p_cable.ecu, p_cable.uds, p_cable.udsAddresses, p_cable.epoch, p_words};
    return found->second(call);
}

} // namespace cablesim
