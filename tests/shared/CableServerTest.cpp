// Several host processes on one simulated cable through the cable server (Shared=Yes): each gets what
// its own filters pass and what the other sends; a host killed mid-call frees its client and its
// address; a server killed ends the hosts' waiting calls; two first connects at once start one server;
// a hostile peer on the channel ends only its own connection; a server of another version is refused.
#include "CableServer.h"
#include "VelkorRP.h"
#include "CableSimulator.h"
#include "CanFrame.h"
#include "J1939Layout.h"
#include "LibraryFixture.h"
#include "adapter/client/RemoteClient.h"
#include "adapter/local/LocalMessage.h"
#include "platform/LocalChannel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using cablesim::CanFrame;
namespace local = velkorrp::local;

// Generous: a busy CI machine may be slow to start a process; no test waits for it to pass.
constexpr auto ANSWER_DEADLINE = 20s;

std::string hex(const Bytes& p_bytes) {
    std::string text;
    char digits[3];
    for (const std::uint8_t byte : p_bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// Waits until the descriptor p_fd is readable or p_deadline passes.
bool readable(int p_fd, Clock::time_point p_deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(p_deadline - Clock::now()).count();
        pollfd watched{p_fd, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0;
    }
}

// A process that has not yet ended, watched through a descriptor of its own (no pid reuse).
class Watched {
public:
    explicit Watched(pid_t p_pid) : m_fd(static_cast<int>(syscall(SYS_pidfd_open, p_pid, 0))) {}
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool valid() const { return m_fd >= 0; }
    void kill(int p_signal) const { syscall(SYS_pidfd_send_signal, m_fd, p_signal, nullptr, 0); }
    // True once the process has ended, false at the deadline.
    bool awaitEnd(Clock::time_point p_deadline) const { return readable(m_fd, p_deadline); }

private:
    int m_fd;
};

// A host process running the library (SharedHost.cpp), asked one call a line.
class Host {
public:
    Host(const std::string& p_configDir, const std::string& p_runtimeDir) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            setenv("VELKORRP_CONFIG_DIR", p_configDir.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", p_runtimeDir.c_str(), 1);
            execl(SHARED_HOST_PATH, SHARED_HOST_PATH, VELKORRP_LIBRARY_PATH, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host() {
        close(m_in); // the host's input ends: it unloads the library and exits
        if (m_pid > 0) {
            const Watched process(m_pid);
            if (!process.awaitEnd(Clock::now() + ANSWER_DEADLINE)) {
                ::kill(m_pid, SIGKILL);
            }
            waitpid(m_pid, nullptr, 0);
        }
        close(m_out);
    }

    void post(const std::string& p_line) {
        const std::string line = p_line + "\n";
        ASSERT_EQ(write(m_in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The next answer line; "NO ANSWER" at the deadline.
    std::string answer(Clock::time_point p_deadline = Clock::now() + ANSWER_DEADLINE) {
        for (;;) {
            const std::size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            char buffer[4096];
            if (!readable(m_out, p_deadline)) {
                return "NO ANSWER";
            }
            const ssize_t got = read(m_out, buffer, sizeof buffer);
            if (got <= 0) {
                return "ENDED";
            }
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
    }
    std::string ask(const std::string& p_line) {
        post(p_line);
        return answer();
    }
    // The first word of an answer as a number.
    int code(const std::string& p_line) {
        const std::string text = ask(p_line);
        try {
            return std::stoi(text);
        } catch (...) {
            ADD_FAILURE() << p_line << " answered " << text;
            return -1000;
        }
    }
    void killHard() {
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
};

// The host's hardware status once it is p_wanted, or the last one at the deadline. A blocking status
// call returns when the status differs from the one the client was last given (a client leaving, a
// traffic window running out), so each wait ends on an event.
std::string awaitStatus(Host& p_host, const std::string& p_wanted) {
    const auto deadline = Clock::now() + ANSWER_DEADLINE;
    std::string status;
    while ((status = p_host.ask("status 0")) != p_wanted && Clock::now() < deadline) {
        p_host.ask("status 1");
    }
    return status;
}

class CableServerTest : public ::testing::Test {
protected:
    CableServerTest() : cable(cablesim::CableSimulator::Options{false, {}, cablesim::CableSimulator::DEFAULT_VERSION}) {
        std::filesystem::create_directory(config.path() + "/run");
        chmod((config.path() + "/run").c_str(), 0700);
        writeIni("");
        setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
        // The server's standard error goes nowhere: a sanitizer's report of it (and of the hosts)
        // lands in files here instead, which the test then finds.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* given = std::getenv(name);
            m_sanitizerOptions.emplace_back(name, given != nullptr ? given : "");
            const std::string options = (given != nullptr ? std::string(given) + ":" : std::string()) +
                                        "log_path=" + config.path() + "/sanitizer";
            setenv(name, options.c_str(), 1);
        }
    }
    ~CableServerTest() override {
        // Every host has ended: the server ends by itself a few seconds later, and no server
        // outlives its test.
        if (const std::optional<pid_t> pid = serverPid()) {
            const Watched server(*pid);
            if (!server.awaitEnd(Clock::now() + ANSWER_DEADLINE)) {
                ADD_FAILURE() << "the server did not end after its last client";
                server.kill(SIGKILL);
                server.awaitEnd(Clock::now() + ANSWER_DEADLINE);
            }
        }
        for (const auto& entry : std::filesystem::directory_iterator(config.path())) {
            if (entry.path().filename().string().rfind("sanitizer", 0) == 0) {
                std::ifstream report(entry.path());
                ADD_FAILURE() << "a sanitizer's report: " << std::string(std::istreambuf_iterator<char>(report), {});
            }
        }
        for (const auto& [name, value] : m_sanitizerOptions) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        unsetenv("XDG_RUNTIME_DIR");
    }

    // The test's configuration: device 1 on the simulated cable (or on p_port), shared; p_vendor adds
    // vendor keys.
    void writeIni(const std::string& p_vendor, const std::string& p_port = {}) {
        m_port = p_port;
        config.writeIni("[VendorInformation]\nName=Velkor COM cable\nMessageString=m\nErrorString=e\n"
                        "TimestampWeight=1\nDevices=1\nProtocols=0,6\n" + p_vendor +
                        "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=" +
                        port() +
                        "\nShared=Yes\n"
                        "[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1\n"
                        "[ProtocolInformation6]\nProtocolDescription=d\nProtocolString=J1708\nDevices=1\n");
    }
    std::string runtime() const { return config.path() + "/run"; }
    std::string socketPath() const {
        return velkorrp::RemoteClient::channelBase(runtime() + "/velkor", config.path() + "/VelkorRP.ini", port()) +
               ".sock";
    }
    std::unique_ptr<Host> host() { return std::make_unique<Host>(config.path(), runtime()); }
    // A raw connection to the server, as any program of this user could make.
    int rawConnection() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socketPath();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    std::optional<pid_t> serverPid() const {
        const int fd = rawConnection();
        if (fd < 0) {
            return std::nullopt;
        }
        ucred credentials{};
        socklen_t length = sizeof credentials;
        const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
        close(fd);
        return known ? std::optional<pid_t>(credentials.pid) : std::nullopt;
    }
    void inject(const CanFrame& p_frame) { cable.sendFrame(cablesim::CABLE_FRAME, p_frame.toPayload()); }

    e2e::ConfigDir config;
    cablesim::CableSimulator cable;

private:
    std::string port() const { return m_port.empty() ? cable.portPath() : m_port; }
    std::string m_port; // the device's port when not the fixture's cable
    std::vector<std::pair<std::string, std::string>> m_sanitizerOptions;
};

// The bytes a host's read gave: the time stamp and what follows it.
struct Read {
    int count{0};
    std::string stamp;
    std::string body;
};
Read parseRead(const std::string& p_answer) {
    std::istringstream words(p_answer);
    Read read;
    std::string bytes;
    words >> read.count >> bytes;
    read.stamp = bytes.substr(0, 8);
    read.body = bytes.size() > 8 ? bytes.substr(8) : "";
    return read;
}

TEST_F(CableServerTest, TwoHostsShareTheCableEachWithItsOwnFiltersAndOneTimeBase) {
    auto first = host();
    auto second = host();
    ASSERT_EQ(first->code("connect J1939"), 0);
    ASSERT_EQ(second->code("connect J1939"), 0) << "client ids are each process's own";
    EXPECT_EQ(first->code("command 3 -"), 0);
    // The second passes only what comes from 0x21.
    EXPECT_EQ(second->code("command 4 04000000002100"), 0);

    const CanFrame other = CanFrame::j1939(3, 0xF004, 0x22, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
    const CanFrame passed = CanFrame::j1939(6, 0xFEF1, 0x21, 0xFF, {8, 7, 6, 5, 4, 3, 2, 1});
    inject(other);
    inject(passed);
    const Read firstOther = parseRead(first->ask("read"));
    const Read firstPassed = parseRead(first->ask("read"));
    const Read secondPassed = parseRead(second->ask("read"));
    EXPECT_EQ(firstOther.body, hex(e2e::singleFrameView(other)));
    EXPECT_EQ(firstPassed.body, hex(e2e::singleFrameView(passed)));
    EXPECT_EQ(secondPassed.body, hex(e2e::singleFrameView(passed))) << "the frame from 0x22 is filtered out";
    EXPECT_EQ(secondPassed.stamp, firstPassed.stamp) << "the server stamps a frame once, for every process";

    // What one process sends the other reads once it is on the line.
    const Bytes message = e2e::j1939Message(0xFF22, 6, 0x21, 0xFF, {0x0A, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(first->code("send " + hex(message)), 0);
    EXPECT_EQ(parseRead(second->ask("read")).body, hex(message));
    EXPECT_EQ(first->ask("status 0"), "0 1 2") << "the cable's clients of both processes";
    EXPECT_EQ(second->code("disconnect"), 0);
    EXPECT_EQ(first->ask("status 0"), "0 1 1");
}

TEST_F(CableServerTest, MessagesThatCameAlongWithAReadAreHandedOutAsTheQueueWould) {
    auto reader = host();
    auto witness = host();
    ASSERT_EQ(reader->code("connect J1939"), 0);
    ASSERT_EQ(witness->code("connect J1939"), 0);
    ASSERT_EQ(reader->code("command 3 -"), 0);
    ASSERT_EQ(witness->code("command 3 -"), 0);
    std::vector<CanFrame> frames;
    for (std::uint8_t i = 0; i < 3; ++i) {
        frames.push_back(CanFrame::j1939(6, 0xFEF1, 0x21, 0xFF, {i, 1, 2, 3, 4, 5, 6, 7}));
        inject(frames.back());
    }
    // Once the witness has all three, they are all in the reader's queue at the server as well.
    for (const CanFrame& frame : frames) {
        ASSERT_EQ(parseRead(witness->ask("read")).body, hex(e2e::singleFrameView(frame)));
    }
    EXPECT_EQ(parseRead(reader->ask("read")).body, hex(e2e::singleFrameView(frames[0])));
    EXPECT_EQ(parseRead(reader->ask("read 4")).count, -ERR_MESSAGE_TOO_LONG) << "too long: it stays";
    EXPECT_EQ(parseRead(reader->ask("read")).body, hex(e2e::singleFrameView(frames[1])));
    EXPECT_EQ(reader->code("command 39 -"), 0);
    ASSERT_EQ(reader->code("command 215 0101"), 0);
    EXPECT_EQ(parseRead(reader->ask("read")).count, 0) << "the flush dropped the third";
}

TEST_F(CableServerTest, TheRulesOfADeviceHoldOverTheClientsOfEveryProcess) {
    auto first = host();
    auto second = host();
    ASSERT_EQ(first->code("connect J1939"), 0);
    EXPECT_EQ(second->code("connect J1708"), 135) << "another link mode while the cable is in use";
    EXPECT_EQ(first->code("command 29 -"), 0);
    EXPECT_EQ(second->code("connect J1939"), 149) << "no further connects";
    // A reset is refused beside another client, and is the only client's disconnect.
    auto third = host();
    EXPECT_EQ(first->code("disconnect"), 0);
    ASSERT_EQ(second->code("connect J1939"), 0) << "the client that disallowed connects has left";
    ASSERT_EQ(third->code("connect J1939"), 0);
    EXPECT_EQ(second->code("command 0 -"), 156);
    EXPECT_EQ(third->code("disconnect"), 0);
    EXPECT_EQ(second->code("command 0 -"), 0);
    EXPECT_EQ(second->ask("status 0"), "129 0 0") << "the reset client is gone";
}

TEST_F(CableServerTest, AHostKilledMidReadFreesItsClientAndItsAddressAtOnce) {
    auto doomed = host();
    auto survivor = host();
    const std::string name = hex(e2e::nameBytes(0x100));    // wins against the survivor's
    const std::string higher = hex(e2e::nameBytes(0x200));
    ASSERT_EQ(doomed->code("connect J1939"), 0);
    ASSERT_EQ(doomed->code("command 19 80" + name), 0);
    ASSERT_EQ(survivor->code("connect J1939"), 0);
    ASSERT_EQ(survivor->ask("status 0"), "0 1 2");
    doomed->post("read");
    // The read has reached the server or not: either way the process dies holding its client.
    doomed->killHard();
    const auto killed = Clock::now();
    EXPECT_EQ(awaitStatus(*survivor, "0 1 1"), "0 1 1");
    EXPECT_LT(Clock::now() - killed, 1s) << "the client freed within a second of the process's end";
    // Its address is free: a higher NAME claims it.
    EXPECT_EQ(survivor->code("command 19 80" + higher), 0);
}

TEST_F(CableServerTest, AHostKilledMidTransportFreesItsClientAndItsAddressAtOnce) {
    auto doomed = host();
    auto survivor = host();
    ASSERT_EQ(doomed->code("connect J1939"), 0);
    ASSERT_EQ(doomed->code("command 19 80" + hex(e2e::nameBytes(0x100))), 0);
    ASSERT_EQ(survivor->code("connect J1939"), 0);
    // A broadcast of 1785 bytes: 255 packets 50 ms apart, the blocking send waiting for the last.
    const std::size_t start = cable.frameCount();
    doomed->post("send " + hex(e2e::j1939Message(0xFEEC, 6, 0x80, 0xFF, Bytes(1785, 0x5A))));
    const auto packet = cable.waitForFrame(
        [](const cablesim::ReceivedFrame& p_frame) {
            const std::optional<CanFrame> frame = CanFrame::fromPayload(p_frame.payload);
            return frame && frame->pduFormat() == 0xEB && frame->source() == 0x80;
        },
        ANSWER_DEADLINE, start);
    ASSERT_TRUE(packet.has_value()) << "the transport is under way";
    doomed->killHard();
    const auto killed = Clock::now();
    EXPECT_EQ(awaitStatus(*survivor, "0 1 1"), "0 1 1");
    EXPECT_LT(Clock::now() - killed, 1s) << "the client freed within a second of the process's end";
    EXPECT_EQ(survivor->code("command 19 80" + hex(e2e::nameBytes(0x200))), 0) << "its address is free";
    const Bytes message = e2e::j1939Message(0xFF22, 6, 0x80, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(survivor->code("send " + hex(message)), 0) << "the survivor's traffic goes on";
}

TEST_F(CableServerTest, FourHostsEachGetExactlyWhatTheirFiltersPass) {
    std::vector<std::unique_ptr<Host>> hosts;
    std::vector<CanFrame> frames;
    for (std::uint8_t i = 0; i < 4; ++i) {
        hosts.push_back(host());
        ASSERT_EQ(hosts.back()->code("connect J1939"), 0);
        // Only what comes from 0x21 + i.
        const std::string source = hex(Bytes{static_cast<std::uint8_t>(0x21 + i)});
        ASSERT_EQ(hosts.back()->code("command 4 0400000000" + source + "00"), 0);
        frames.push_back(CanFrame::j1939(6, 0xFEF1, static_cast<std::uint8_t>(0x21 + i), 0xFF, {i, 0, 0, 0, 0, 0, 0, i}));
    }
    EXPECT_EQ(hosts[0]->ask("status 0"), "0 1 4");
    // The first sends as 0x22: only the second passes it, before the frames that follow.
    const Bytes sent = e2e::j1939Message(0xFF22, 6, 0x22, 0xFF, {9, 9, 9, 9, 9, 9, 9, 9});
    ASSERT_EQ(hosts[0]->code("send " + hex(sent)), 0);
    for (const CanFrame& frame : frames) {
        inject(frame);
    }
    EXPECT_EQ(parseRead(hosts[1]->ask("read")).body, hex(sent));
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parseRead(hosts[i]->ask("read")).body, hex(e2e::singleFrameView(frames[i])))
            << "its own source's frame is the next it reads, nothing of the others before it";
    }
}

TEST_F(CableServerTest, AServerKilledEndsWaitingCallsAndLaterCallsAnswerAsForAnUnpluggedCable) {
    auto client = host();
    ASSERT_EQ(client->code("connect J1939"), 0);
    const std::optional<pid_t> pid = serverPid();
    ASSERT_TRUE(pid.has_value());
    const Watched server(*pid);
    ASSERT_TRUE(server.valid());
    client->post("read"); // nothing passes: it waits
    server.kill(SIGKILL);
    const auto killed = Clock::now();
    ASSERT_TRUE(server.awaitEnd(Clock::now() + ANSWER_DEADLINE));
    EXPECT_EQ(parseRead(client->answer()).count, -142);
    EXPECT_LT(Clock::now() - killed, 1s);
    EXPECT_EQ(client->code("send " + hex(e2e::j1939Message(0xFF22, 6, 0x21, 0xFF, {1}))), 142);
    EXPECT_EQ(client->ask("status 0"), "0 0 0");
    EXPECT_EQ(client->code("disconnect"), 0);
    // A new connect starts a new server.
    EXPECT_EQ(client->code("connect J1939"), 0);
    EXPECT_EQ(client->ask("status 0"), "0 1 1");
}

TEST_F(CableServerTest, AnUnpluggedCableIsGoneForEveryProcessAndBackForEveryOne) {
    // A cable whose port keeps its name over a replug, as a USB adapter's does.
    const std::string port = config.path() + "/linked";
    cablesim::CableSimulator linked(cablesim::CableSimulator::Options{false, port, cablesim::CableSimulator::DEFAULT_VERSION});
    writeIni("", port);
    auto first = host();
    auto second = host();
    for (Host* each : {first.get(), second.get()}) {
        ASSERT_EQ(each->code("connect J1939"), 0);
        ASSERT_EQ(each->code("command 3 -"), 0);
    }
    const std::string message = "send " + hex(e2e::j1939Message(0xFF22, 6, 0x21, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}));
    linked.unplug();
    for (Host* each : {first.get(), second.get()}) {
        EXPECT_EQ(awaitStatus(*each, "0 0 2"), "0 0 2") << "not located, its clients still connected";
        EXPECT_EQ(each->code(message), 142);
    }
    linked.replug();
    for (Host* each : {first.get(), second.get()}) {
        EXPECT_EQ(awaitStatus(*each, "0 1 2"), "0 1 2");
    }
    EXPECT_EQ(first->code(message), 0);
    const CanFrame frame = CanFrame::j1939(6, 0xFEF1, 0x21, 0xFF, {8, 7, 6, 5, 4, 3, 2, 1});
    linked.sendFrame(cablesim::CABLE_FRAME, frame.toPayload());
    // The second reads what the first sent, then the cable's frame; the first the cable's frame.
    EXPECT_EQ(parseRead(second->ask("read")).body, message.substr(5));
    EXPECT_EQ(parseRead(second->ask("read")).body, hex(e2e::singleFrameView(frame)));
    EXPECT_EQ(parseRead(first->ask("read")).body, hex(e2e::singleFrameView(frame)));
}

TEST_F(CableServerTest, TwoFirstConnectsAtOnceStartOneServer) {
    auto first = host();
    auto second = host();
    first->post("connect J1939");
    second->post("connect J1939");
    EXPECT_EQ(first->answer(), "0");
    EXPECT_EQ(second->answer(), "0");
    // One server holds both clients (a second server could not have opened the port at all).
    EXPECT_EQ(first->ask("status 0"), "0 1 2");
    EXPECT_EQ(second->ask("status 0"), "0 1 2");
}

TEST_F(CableServerTest, TheServerKeepsItsDebugLogBesideTheLibrarys) {
    const std::string log = config.path() + "/debug.log";
    writeIni("DebugLevel=1\nDebugFile=" + log + "\n");
    {
        auto client = host();
        ASSERT_EQ(client->code("connect J1939"), 0);
        EXPECT_EQ(client->code("disconnect"), 0);
    }
    const auto text = [](const std::string& p_path) {
        std::ifstream file(p_path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // The library logs its calls; the server its own client's, and the cable's events.
    EXPECT_NE(text(log).find("RP1210_ClientConnect(device 1, \"J1939\""), std::string::npos) << text(log);
    const std::string server = text(log + ".server");
    EXPECT_NE(server.find("the cable server was loaded"), std::string::npos) << server;
    EXPECT_NE(server.find("RP1210_ClientConnect(device 1, \"J1939\""), std::string::npos) << server;
}

TEST_F(CableServerTest, TheServerEndsAfterItsLastClientLeft) {
    auto client = host();
    ASSERT_EQ(client->code("connect J1939"), 0);
    const std::optional<pid_t> pid = serverPid();
    ASSERT_TRUE(pid.has_value());
    const Watched server(*pid);
    EXPECT_EQ(client->code("disconnect"), 0);
    EXPECT_TRUE(server.awaitEnd(Clock::now() + ANSWER_DEADLINE));
    EXPECT_FALSE(std::filesystem::exists(socketPath())) << "the socket goes with its server";
}

TEST_F(CableServerTest, AHostilePeerEndsOnlyItsOwnConnection) {
    auto client = host();
    ASSERT_EQ(client->code("connect J1939"), 0);
    const Bytes hello = local::encode({local::Kind::Hello, 0, {static_cast<std::int32_t>(local::MAGIC), local::PROTOCOL_VERSION}, {}});
    const Bytes connect = local::encode({local::Kind::Connect, 1, {1, 0, 0, 0}, {'J', '1', '9', '3', '9'}});
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const auto join = [](std::initializer_list<Bytes> p_parts) {
        Bytes all;
        for (const Bytes& part : p_parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const std::vector<Case> cases{
        {"a truncated hello", Bytes(hello.begin(), hello.begin() + 7)},
        {"a length beyond any message", {0xFF, 0xFF, 0xFF, 0x7F, 0x01}},
        {"a call before the hello", connect},
        {"an unknown kind after the hello", join({hello, {0x05, 0, 0, 0, 0x42, 1, 0, 0, 0}})},
        {"a second connect", join({hello, connect, local::encode({local::Kind::Connect, 2, {1, 0, 0, 0}, {'J'}})})},
        {"a connected client's garbage", join({hello, connect, {0x01, 0, 0, 0, 0x03}})},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const int fd = rawConnection();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, item.bytes.data(), item.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(item.bytes.size()));
        shutdown(fd, SHUT_WR); // nothing more comes: a truncated message stays so
        // The server answers what it accepted and then closes the connection.
        char buffer[512];
        ssize_t got = 1;
        while (got > 0 && readable(fd, Clock::now() + ANSWER_DEADLINE)) {
            got = recv(fd, buffer, sizeof buffer, 0);
        }
        EXPECT_EQ(got, 0) << "the connection is closed";
        close(fd);
        // The host's client is untouched and the server's client of that connection is gone.
        EXPECT_EQ(awaitStatus(*client, "0 1 1"), "0 1 1");
    }
    // Connections beyond the bound are closed as they come, and the host's client goes on.
    std::vector<int> crowd;
    for (std::size_t i = 0; i < velkorserver::CableServer::MAX_CONNECTIONS; ++i) {
        crowd.push_back(rawConnection());
    }
    const int extra = rawConnection();
    ASSERT_GE(extra, 0);
    char byte = 0;
    EXPECT_TRUE(readable(extra, Clock::now() + ANSWER_DEADLINE));
    EXPECT_EQ(recv(extra, &byte, 1, 0), 0) << "closed unanswered";
    close(extra);
    for (const int fd : crowd) {
        close(fd);
    }
    EXPECT_EQ(client->ask("status 0"), "0 1 1");
    // A hello of another version is answered with this server's version and refused.
    const int fd = rawConnection();
    const Bytes newer = local::encode({local::Kind::Hello, 5, {static_cast<std::int32_t>(local::MAGIC), local::PROTOCOL_VERSION + 1}, {}});
    ASSERT_EQ(send(fd, newer.data(), newer.size(), MSG_NOSIGNAL), static_cast<ssize_t>(newer.size()));
    local::Reader reader;
    std::uint8_t buffer[512];
    ssize_t got = 1;
    while (got > 0 && readable(fd, Clock::now() + ANSWER_DEADLINE)) {
        got = recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            reader.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
        }
    }
    close(fd);
    EXPECT_EQ(got, 0);
    const std::optional<local::Message> refusal = reader.next();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->values, (std::vector<std::int32_t>{local::PROTOCOL_VERSION, velkorrp::RemoteClient::VERSION_REFUSED}));
}

TEST_F(CableServerTest, APeerThatNeverReadsHoldsUpOnlyItself) {
    auto client = host();
    ASSERT_EQ(client->code("connect J1939"), 0);
    const int fd = rawConnection();
    ASSERT_GE(fd, 0);
    const Bytes hello = local::encode({local::Kind::Hello, 0, {static_cast<std::int32_t>(local::MAGIC), local::PROTOCOL_VERSION}, {}});
    const Bytes connect = local::encode({local::Kind::Connect, 1, {1, 0, 0, 0}, {'J', '1', '9', '3', '9'}});
    ASSERT_EQ(write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    ASSERT_EQ(write(fd, connect.data(), connect.size()), static_cast<ssize_t>(connect.size()));
    EXPECT_EQ(awaitStatus(*client, "0 1 2"), "0 1 2");
    // Reads that answer at once, written until the socket takes no more: the server's answers fill
    // the other way, and it stops reading this peer.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const Bytes read = local::encode({local::Kind::Read, 2, {64, 0, 1}, {}});
    // Written until the socket has taken no more for half a second, or 4 MB.
    for (std::size_t written = 0; written < (4U << 20);) {
        const ssize_t n = ::send(fd, read.data(), read.size(), MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        pollfd watched{fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&watched, 1, 500) == 1) {
            continue;
        }
        break;
    }
    int unread = 0;
    ASSERT_EQ(ioctl(fd, FIONREAD, &unread), 0);
    EXPECT_GT(unread, 0) << "the server answered; the answers pile up here";
    // The other process goes on as if the peer were not there.
    const Bytes message = e2e::j1939Message(0xFF22, 6, 0x21, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(client->code("send " + hex(message)), 0);
    const CanFrame frame = CanFrame::j1939(6, 0xFEF1, 0x21, 0xFF, {8, 7, 6, 5, 4, 3, 2, 1});
    ASSERT_EQ(client->code("command 3 -"), 0);
    inject(frame);
    EXPECT_EQ(parseRead(client->ask("read")).body, hex(e2e::singleFrameView(frame)));
    // Its end frees its client.
    close(fd);
    EXPECT_EQ(awaitStatus(*client, "0 1 1"), "0 1 1");
}

TEST_F(CableServerTest, AProcessOfAnotherUserIsNotLetIn) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run a process as another user";
    }
    auto client = host();
    ASSERT_EQ(client->code("connect J1939"), 0);
    const std::string folder = runtime() + "/velkor";
    const std::string path = socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const Bytes hello = local::encode({local::Kind::Hello, 0, {static_cast<std::int32_t>(local::MAGIC), local::PROTOCOL_VERSION}, {}});
    // As user nobody, in a child that makes system calls only: 0 when it got an answer to a hello,
    // 1 when it could not connect, 2 when its connection ended unanswered.
    const auto asNobody = [&] {
        const pid_t child = fork();
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(3);
            }
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                _exit(1);
            }
            std::uint8_t answer[64];
            pollfd watched{fd, POLLIN, 0};
            const bool answered = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size()) &&
                                  poll(&watched, 1, 5000) == 1 && ::recv(fd, answer, sizeof answer, 0) > 0;
            _exit(answered ? 0 : 2);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(asNobody(), 1) << "the folder is the user's alone";
    // With the folder and the socket opened to everyone, the server still refuses the other user.
    for (const std::string& above : {config.path(), runtime(), folder}) {
        chmod(above.c_str(), 0711);
    }
    chmod(path.c_str(), 0666);
    EXPECT_EQ(asNobody(), 2) << "no answer for another user's hello";
    for (const std::string& above : {config.path(), runtime(), folder}) {
        chmod(above.c_str(), 0700);
    }
    EXPECT_EQ(client->ask("status 0"), "0 1 1") << "the server goes on serving its user";
}

TEST_F(CableServerTest, AChannelFolderOthersMayEnterIsNotUsed) {
    const std::string folder = runtime() + "/velkor";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases{
        {"open to the group and others", [&] { mkdir(folder.c_str(), 0755); chmod(folder.c_str(), 0755); }},
        {"a symbolic link to a folder of the user's", [&] {
             const std::string elsewhere = config.path() + "/elsewhere";
             mkdir(elsewhere.c_str(), 0700);
             symlink(elsewhere.c_str(), folder.c_str());
         }},
        {"a file", [&] { std::ofstream(folder) << "x"; }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::filesystem::remove_all(folder);
        item.make();
        auto client = host();
        EXPECT_EQ(client->code("connect J1939"), 194);
        EXPECT_NE(client->ask("lasterror 194").find("The cable server has no folder"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(folder + "/" + std::filesystem::path(socketPath()).filename().string()));
    }
    std::filesystem::remove_all(folder);
}

// A stand-in server at the device's socket: answers the hello and the connect as a server does, then
// every further call with p_answer(call), and keeps the connection until the library closes it.
class StandInServer {
public:
    StandInServer(const std::string& p_path, std::function<Bytes(std::uint32_t)> p_answer)
        : m_listener(platform::LocalListener::listen(p_path)), m_answer(std::move(p_answer)) {
        if (m_listener == nullptr) {
            throw std::runtime_error("no listener at " + p_path);
        }
        m_thread = std::thread([this] { serve(); });
    }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;
    ~StandInServer() { m_thread.join(); }

private:
    void serve() {
        std::optional<platform::LocalStream> stream = m_listener->accept(Clock::now() + ANSWER_DEADLINE);
        if (!stream) {
            return;
        }
        local::Reader reader;
        std::uint8_t buffer[512];
        for (;;) {
            while (std::optional<local::Message> request = reader.next()) {
                const Bytes answer =
                    request->kind == local::Kind::Hello
                        ? local::encode({local::Kind::Answer, request->call, {local::PROTOCOL_VERSION, 0}, {}})
                    : request->kind == local::Kind::Connect
                        ? local::encode({local::Kind::Answer, request->call, {0, -1}, {}})
                        : m_answer(request->call);
                stream->write(answer);
            }
            const std::ptrdiff_t got = stream->read(buffer);
            if (got <= 0 || !reader.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)))) {
                return; // the library hung up
            }
        }
    }

    std::unique_ptr<platform::LocalListener> m_listener;
    std::function<Bytes(std::uint32_t)> m_answer;
    std::thread m_thread;
};

TEST_F(CableServerTest, AServerThatAnswersNonsenseEndsOnlyThatClientsConnection) {
    std::string reason;
    ASSERT_TRUE(platform::localChannelFolder(reason).has_value()) << reason;
    struct Case {
        const char* name;
        std::function<Bytes(std::uint32_t)> answer;
    };
    const std::vector<Case> cases{
        {"more bytes than the buffer holds",
         [](std::uint32_t p_call) { return local::encode({local::Kind::Answer, p_call, {4000, -1}, Bytes(4000, 0xAA)}); }},
        {"a count its bytes do not match",
         [](std::uint32_t p_call) { return local::encode({local::Kind::Answer, p_call, {10, -1}, Bytes(3, 0xAA)}); }},
        {"messages behind the first that do not add up",
         [](std::uint32_t p_call) {
             return local::encode({local::Kind::Answer, p_call, {2, 2}, {0xAA, 0xBB, 0x01, 0x00, 0xCC}});
         }},
        {"an answer to a call never made",
         [](std::uint32_t p_call) { return local::encode({local::Kind::Answer, p_call + 100, {0, -1}, {}}); }},
        {"a request instead of an answer",
         [](std::uint32_t p_call) { return local::encode({local::Kind::Disconnect, p_call, {}, {}}); }},
        {"a length beyond any message", [](std::uint32_t) { return Bytes{0xFF, 0xFF, 0xFF, 0xFF}; }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        StandInServer server(socketPath(), item.answer);
        auto client = host();
        ASSERT_EQ(client->code("connect J1939"), 0);
        EXPECT_EQ(parseRead(client->ask("read")).count, -142) << "the connection ends; the host goes on";
        EXPECT_EQ(client->code("send 00FF000621FF01"), 142) << "later calls answer as for an unplugged cable";
        EXPECT_EQ(client->code("disconnect"), 0);
    }
}

TEST_F(CableServerTest, TheLibraryRefusesAServerOfAnotherVersion) {
    // A server of a later version already listens: it answers every hello with its own version.
    std::string reason;
    ASSERT_TRUE(platform::localChannelFolder(reason).has_value()) << reason;
    std::unique_ptr<platform::LocalListener> listener = platform::LocalListener::listen(socketPath());
    ASSERT_NE(listener, nullptr);
    std::thread later([&] {
        std::optional<platform::LocalStream> stream = listener->accept(Clock::now() + ANSWER_DEADLINE);
        if (!stream) {
            return;
        }
        std::uint8_t buffer[64];
        local::Reader reader;
        while (!reader.next()) {
            const std::ptrdiff_t got = stream->read(buffer);
            if (got <= 0 || !reader.feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)))) {
                return;
            }
        }
        stream->write(local::encode({local::Kind::Answer, 0, {local::PROTOCOL_VERSION + 1, 0}, {}}));
    });
    auto client = host();
    EXPECT_EQ(client->code("connect J1939"), 128);
    const std::string last = client->ask("lasterror 128");
    EXPECT_NE(last.find("version " + std::to_string(local::PROTOCOL_VERSION + 1)), std::string::npos) << last;
    later.join();
}

} // namespace
