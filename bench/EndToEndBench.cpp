// The real library (libVelkorRP.so, or VelkorRP.dll under Wine), loaded as a host loads it, against
// the simulated cable on a pty: latency each way, throughput, processor time of idle and busy clients,
// connect and disconnect, four host processes sharing the cable through the cable server against one
// direct host. Prints figures; never passes or fails.
#include "Cable.h"
#include "CanFrame.h"
#include "LibraryFixture.h"
#include "Resources.h"
#include "TrafficLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The device is shared through the cable server, as by default, unless VELKOR_BENCH_SHARED=No asks
// for the library to open the port itself (the two paths side by side in one run).
std::string ini(const std::string& p_port) {
    const char* shared = std::getenv("VELKOR_BENCH_SHARED");
    return "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\nDevices=1\n"
           "Protocols=0\n[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=" +
           p_port + (shared != nullptr ? "\nShared=" + std::string(shared) : std::string()) +
           "\n[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1\n";
}

double micros(Clock::duration p_duration) {
    return std::chrono::duration<double, std::micro>(p_duration).count();
}

void printPercentiles(const char* p_what, std::vector<double> p_values) {
    std::sort(p_values.begin(), p_values.end());
    const auto at = [&](double p_share) {
        return p_values[std::min(p_values.size() - 1,
                                 static_cast<std::size_t>(p_share * static_cast<double>(p_values.size())))];
    };
    std::printf("%-46s n=%zu  median %.1f us  p99 %.1f us  max %.1f us\n", p_what, p_values.size(), at(0.5),
                at(0.99), p_values.back());
}

// Processor time of the threads whose ids are in p_ids, in seconds.
double threadsCpu(const testsupport::ThreadIds& p_ids) {
    return static_cast<double>(testsupport::threadsCpuNanoseconds(p_ids)) / 1e9;
}

// Context switches of threads: voluntary ones are the threads' own wake-ups (each wait that ended),
// involuntary ones the scheduler's preemptions.
struct Switches {
    unsigned long long voluntary = 0;
    unsigned long long preempted = 0;
};

#ifdef _WIN32
// Windows keeps no count of a thread's wake-ups (and no Windows thread id names a /proc entry of the
// Linux process under Wine): not measured there.
Switches contextSwitches(const testsupport::ThreadIds&) {
    return {};
}
#else
Switches contextSwitches(const testsupport::ThreadIds& p_ids) {
    Switches total;
    for (const std::string& id : p_ids) {
        std::ifstream status("/proc/self/task/" + id + "/status");
        std::string line;
        while (std::getline(status, line)) {
            const bool voluntary = line.rfind("voluntary_ctxt_switches:", 0) == 0;
            if (voluntary || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                (voluntary ? total.voluntary : total.preempted) += std::stoull(line.substr(line.find(':') + 1));
            }
        }
    }
    return total;
}
#endif

double threadCpuNow() {
    return static_cast<double>(testsupport::thisThreadCpuNanoseconds()) / 1e9;
}

struct Session {
    explicit Session(bool p_paced) : cable(e2e::Cable::Options{p_paced, "", {}}) {
        config.writeIni(ini(cable.portPath()));
        e2e::setConfigDir(config.path());
        rp = std::make_unique<e2e::Library>();
    }
    // Connects and returns the ids of the threads the connect started.
    testsupport::ThreadIds connect(std::int32_t p_rx = 0) {
        const testsupport::ThreadIds before = testsupport::threadIds();
        // Packetizing: every frame is delivered as it came (transports too), so frames can be counted.
        client = rp->clientConnect(nullptr, 1, "J1939", 0, p_rx, 1);
        if (client != 0) {
            std::printf("connect failed: %d\n", client);
            std::exit(1);
        }
        rp->sendCommand(3, client, nullptr, 0);
        testsupport::ThreadIds started;
        for (const std::string& id : testsupport::threadIds()) {
            if (before.count(id) == 0) {
                started.insert(id);
            }
        }
        return started;
    }

    e2e::ConfigDir config;
    e2e::Cable cable;
    std::unique_ptr<e2e::Library> rp;
    short client = -1;
};

constexpr int LATENCY_MESSAGES = 10000;

#ifdef _WIN32
// One request to the simulator and its answer (loopback TCP into the Linux process).
void controlRoundTrip() {
    e2e::Cable cable(e2e::Cable::Options{false, "", {}});
    std::vector<double> values;
    for (int i = 0; i < 2000; ++i) {
        const auto asked = Clock::now();
        cable.linkMode();
        values.push_back(micros(Clock::now() - asked));
    }
    printPercentiles("round trip to the simulator (no library)", values);
    // How far this process's clock and the simulator's drift apart: read twice, 5 s apart.
    const auto offset = [&] {
        const auto asked = Clock::now();
        const auto simulator = cable.simulatorNow();
        const auto answered = Clock::now();
        return micros(asked.time_since_epoch() + (answered - asked) / 2) - static_cast<double>(simulator.count());
    };
    const double first = offset();
    std::this_thread::sleep_for(5s); // the stretch over which the clocks are compared
    std::printf("%-46s %.0f us in 5 s\n", "clock here minus the simulator's, change", offset() - first);
}
#endif

void latencyToCable() {
    Session s(false);
    s.connect();
    Bytes message{0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
#ifdef _WIN32
    // The simulator's clock is read across the connection (to half a round trip), and nothing is asked
    // of it while the library writes: under Wine a request in flight slows the library's own writes.
    constexpr int MESSAGES = 1000;
#else
    constexpr int MESSAGES = LATENCY_MESSAGES;
#endif
    std::vector<double> values;
    values.reserve(MESSAGES);
    for (int i = 0; i < MESSAGES; ++i) {
        // Counted from the record's end: a keep-alive frame may come between two messages.
        const std::size_t from = s.cable.frameCount();
        const auto sent = Clock::now();
        s.rp->sendMessage(s.client, reinterpret_cast<char*>(message.data()), 14, 0, 0);
#ifdef _WIN32
        std::this_thread::sleep_for(10ms); // the pause described above, not a wait for the frame
#endif
        const auto frame = s.cable.waitForFrame([](const auto& p_f) { return p_f.type == 0; }, 1000ms, from);
        if (!frame) {
            std::printf("frame %d lost\n", i);
            return;
        }
        values.push_back(micros(frame->time - sent));
    }
    printPercentiles("SendMessage -> frame complete at the cable", values);
}

// Has the cable write p_payload and returns when it was written, as near as this process can tell.
Clock::time_point writeFrame(e2e::Cable& p_cable, const Bytes& p_payload) {
#ifdef _WIN32
    // The simulator is another process here: its answer may come after the library has the frame, so
    // the time runs from the request (one trip to the simulator included; see the round trip).
    const auto written = Clock::now();
    p_cable.sendFrame(0, p_payload);
    return written;
#else
    // The simulator's writer wakes at once for an unpaced frame; waitUntilSent marks when the frame
    // has left it, so the figure is the library's share.
    p_cable.sendFrame(0, p_payload);
    p_cable.waitUntilSent(1000ms);
    return Clock::now();
#endif
}

void latencyToHost() {
    Session s(false);
    s.connect();
    const Bytes payload = cablesim::CanFrame::j1939(3, 0xF004, 0, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}).toPayload();
    std::vector<double> values;
    values.reserve(LATENCY_MESSAGES);
    char buffer[64];
    for (int i = 0; i < LATENCY_MESSAGES; ++i) {
        const auto written = writeFrame(s.cable, payload);
        const short n = s.rp->readMessage(s.client, buffer, sizeof buffer, 1);
        if (n <= 0) {
            std::printf("read failed: %d\n", n);
            return;
        }
        values.push_back(micros(Clock::now() - written));
    }
    printPercentiles("frame written by the cable -> ReadMessage", values);
}

// One frame at a time to 16 J1939 clients of one cable, each reading in blocking reads on a host
// thread of its own: frame written by the cable -> ReadMessage returning it, for the first client and
// for the last (the one whose queue the reader fills last).
void latencyToSixteenHosts() {
    constexpr std::size_t CLIENTS = 16;
    constexpr int FRAMES = 2000;
    Session s(false);
    s.connect();
    std::vector<short> clients{s.client};
    while (clients.size() < CLIENTS) {
        const short client = s.rp->clientConnect(nullptr, 1, "J1939", 0, 0, 1);
        if (client < 0) {
            std::printf("connect failed: %d\n", client);
            return;
        }
        s.rp->sendCommand(3, client, nullptr, 0);
        clients.push_back(client);
    }
    const Bytes payload = cablesim::CanFrame::j1939(3, 0xF004, 0, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8}).toPayload();
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point written{};
    int round = -1;           // the frame the readers are to read
    std::size_t readers = 0;  // readers that have read it
    std::vector<std::vector<double>> values(CLIENTS);
    std::vector<std::thread> hosts;
    for (std::size_t i = 0; i < CLIENTS; ++i) {
        hosts.emplace_back([&, i] {
            char buffer[64];
            for (int n = 0; n < FRAMES; ++n) {
                if (s.rp->readMessage(clients[i], buffer, sizeof buffer, 1) <= 0) {
                    return;
                }
                const auto now = Clock::now();
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return round >= n; }); // the time it was written is known
                // A reader may take the frame before the simulator has said it is out: 0 then.
                values[i].push_back(std::max(0.0, micros(now - written)));
                ++readers;
                changed.notify_all();
            }
        });
    }
    for (int n = 0; n < FRAMES; ++n) {
        const auto sent = writeFrame(s.cable, payload);
        std::unique_lock<std::mutex> lock(mutex);
        written = sent;
        round = n;
        readers = 0;
        changed.notify_all();
        if (!changed.wait_for(lock, 5s, [&] { return readers == CLIENTS; })) {
            std::printf("frame %d: not every client read it\n", n);
            break;
        }
    }
    for (const short client : clients) {
        s.rp->clientDisconnect(client);
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    printPercentiles("frame -> ReadMessage, 1st of 16 clients", values.front());
    printPercentiles("frame -> ReadMessage, 16th of 16 clients", values.back());
}

#ifndef _WIN32
// The cable sends p_total recorded frames at p_rate frames a second (in 1 ms batches) to a client
// that reads continuously with the default receive queue; returns the frames the client got.
std::size_t deliverAtRate(const std::vector<cablesim::CanFrame>& p_frames, std::size_t p_total, double p_rate,
                          double& p_achieved) {
    Session s(false);
    s.connect();
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        char buffer[64];
        while (s.rp->readMessage(s.client, buffer, sizeof buffer, 1) > 0) {
            ++received;
        }
    });
    std::vector<Bytes> payloads;
    for (const auto& frame : p_frames) {
        payloads.push_back(frame.toPayload());
    }
    const auto begin = Clock::now();
    std::size_t sent = 0;
    for (int tick = 1; sent < p_total; ++tick) {
        const auto due = static_cast<std::size_t>(p_rate * tick / 1000.0);
        for (; sent < std::min(due, p_total); ++sent) {
            s.cable.sendFrame(0, payloads[sent % payloads.size()]);
        }
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(tick));
    }
    s.cable.waitUntilSent(60s);
    const auto deadline = Clock::now() + 1s;
    while (received < p_total && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    p_achieved =
        static_cast<double>(received.load()) / std::chrono::duration<double>(Clock::now() - begin).count();
    const std::size_t got = received.load();
    s.rp->clientDisconnect(s.client); // ends the reader's blocking read
    reader.join();
    return got;
}
#endif

#ifdef _WIN32
// Under Wine each frame the bench hands the simulator costs a round trip, too slow to offer a rate: the
// simulator replays the whole recording as fast as the pseudo-terminal takes it instead.
void throughput() {
    Session s(false);
    s.connect();
    std::atomic<std::size_t> received{0};
    std::thread reader([&] {
        char buffer[64];
        while (s.rp->readMessage(s.client, buffer, sizeof buffer, 1) > 0) {
            ++received;
        }
    });
    const auto begin = Clock::now();
    const std::size_t total = s.cable.replayJ1939(cablesim::TrafficLog::j1939Path());
    s.cable.waitUntilSent(60s);
    const auto deadline = Clock::now() + 2s;
    while (received < total && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const std::size_t got = received.load();
    s.rp->clientDisconnect(s.client);
    reader.join();
    std::printf("J1939 recording replayed unpaced (default queue): %zu of %zu received, lost %zu, "
                "delivered %.0f frames/s\n",
                got, total, total - got, static_cast<double>(got) / seconds);
}
#else
void throughput() {
    const auto frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    for (const double rate : {20000.0, 40000.0, 80000.0}) {
        constexpr std::size_t TOTAL = 40000;
        double achieved = 0;
        const std::size_t got = deliverAtRate(frames, TOTAL, rate, achieved);
        std::printf("J1939 offered at %6.0f frames/s (default queue): %zu of %zu received, lost %zu, "
                    "delivered %.0f frames/s\n",
                    rate, got, TOTAL, TOTAL - got, achieved);
    }
}
#endif

void idleCpu(bool p_blockingRead) {
    Session s(false);
    testsupport::ThreadIds library = s.connect();
    std::thread host;
    double hostCpu = 0;
    if (p_blockingRead) {
        const testsupport::ThreadIds before = testsupport::threadIds();
        host = std::thread([&] {
            const double start = threadCpuNow();
            char buffer[64];
            s.rp->readMessage(s.client, buffer, sizeof buffer, 1);
            hostCpu = threadCpuNow() - start;
        });
        // The host thread counts with the library's: its wake-ups are the process's too.
        while (testsupport::threadIds().size() == before.size()) {
            std::this_thread::sleep_for(1ms);
        }
        for (const std::string& id : testsupport::threadIds()) {
            if (before.count(id) == 0) {
                library.insert(id);
            }
        }
    }
    const double libraryBefore = threadsCpu(library);
    const Switches switchesBefore = contextSwitches(library);
    const auto begin = Clock::now();
    std::this_thread::sleep_for(10s); // the stretch being measured
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double libraryCpu = threadsCpu(library) - libraryBefore;
    const Switches switchesAfter = contextSwitches(library);
    const double wakeUps = static_cast<double>(switchesAfter.voluntary - switchesBefore.voluntary) / seconds;
    const double preemptions = static_cast<double>(switchesAfter.preempted - switchesBefore.preempted) / seconds;
    s.rp->clientDisconnect(s.client);
    if (host.joinable()) {
        host.join();
    }
#ifdef _WIN32
    static_cast<void>(wakeUps);
    static_cast<void>(preemptions);
    std::printf("%-46s wake-ups not counted, library%s threads %.3f%% of a core\n",
                p_blockingRead ? "idle client, host in a blocking read" : "idle connected client",
                p_blockingRead ? " and host" : "", 100 * libraryCpu / seconds);
#else
    std::printf("%-46s %.1f wake-ups/s (and %.1f preemptions/s), library%s threads %.3f%% of a core\n",
                p_blockingRead ? "idle client, host in a blocking read" : "idle connected client", wakeUps,
                preemptions, p_blockingRead ? " and host" : "", 100 * libraryCpu / seconds);
#endif
}

// Cable 1 sends while cable 2 connects to a silent cable (three seconds of handshake) and
// disconnects, over and over: cable 1's send latency must not notice.
void twoCables() {
    e2e::Cable one(e2e::Cable::Options{false, "", {}});
    e2e::Cable two(e2e::Cable::Options{false, "", {}});
    two.setAckEnabled(false);
    e2e::ConfigDir config;
    config.writeIni("[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
                    "Devices=1,2\nProtocols=0\n[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\n"
                    "DeviceName=n\nDeviceParams=" +
                    one.portPath() +
                    "\n[DeviceInformation2]\nDeviceID=2\nDeviceDescription=d\nDeviceName=n\nDeviceParams=" +
                    two.portPath() +
                    "\n[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1,2\n");
    e2e::setConfigDir(config.path());
    e2e::Library rp;
    const short client = rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0);
    Bytes message{0x22, 0xFF, 0x00, 6, 0xF9, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    const auto sendFor = [&](Clock::duration p_time) {
        std::vector<double> values;
        const auto end = Clock::now() + p_time;
        while (Clock::now() < end) {
            const auto sent = Clock::now();
            rp.sendMessage(client, reinterpret_cast<char*>(message.data()), 14, 0, 1);
            values.push_back(micros(Clock::now() - sent));
        }
        return values;
    };
    printPercentiles("blocking send on cable 1 alone", sendFor(5s));
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) {
            const short other = rp.clientConnect(nullptr, 2, "J1939", 0, 0, 0);
            if (other >= 0 && other < 128) {
                rp.clientDisconnect(other);
            }
        }
    });
    const std::vector<double> values = sendFor(7s);
    stop = true;
    busy.join();
    rp.clientDisconnect(client);
    printPercentiles("blocking send on cable 1, cable 2 connecting", values);
}

void pacedCpu() {
    Session s(true);
    const testsupport::ThreadIds library = s.connect();
    const std::size_t frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path()).size();
    std::size_t received = 0;
    double hostCpu = 0;
    std::thread host([&] {
        const double start = threadCpuNow();
        char buffer[64];
        while (received < frames) {
            if (s.rp->readMessage(s.client, buffer, sizeof buffer, 1) <= 0) {
                break;
            }
            ++received;
        }
        hostCpu = threadCpuNow() - start;
    });
    const double libraryBefore = threadsCpu(library);
    const auto begin = Clock::now();
    s.cable.replayJ1939(cablesim::TrafficLog::j1939Path());
    s.cable.waitUntilSent(60s);
    const auto deadline = Clock::now() + 2s;
    while (received < frames && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double libraryCpu = threadsCpu(library) - libraryBefore;
    s.rp->clientDisconnect(s.client);
    host.join();
    std::printf("%-46s %zu of %zu frames in %.1f s; library threads %.2f%%, host reader %.2f%% of a core\n",
                "CPU at the paced J1939 line rate", received, frames, seconds, 100 * libraryCpu / seconds,
                100 * hostCpu / seconds);
}

// The paced replay read by p_clients J1939 clients of one cable, each with a host thread of its own
// in blocking reads: the library's threads' processor time (the frame is read and framed once and
// offered to every client's filters), and what each client lost.
void pacedClients(std::size_t p_clients) {
    Session s(true);
    const testsupport::ThreadIds library = s.connect();
    std::vector<short> clients{s.client};
    while (clients.size() < p_clients) {
        const short client = s.rp->clientConnect(nullptr, 1, "J1939", 0, 0, 1);
        if (client < 0) {
            std::printf("connect of client %zu failed: %d\n", clients.size() + 1, client);
            std::exit(1);
        }
        s.rp->sendCommand(3, client, nullptr, 0);
        clients.push_back(client);
    }
    const std::size_t frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path()).size();
    std::vector<std::size_t> received(clients.size(), 0);
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::size_t done = 0;
    std::vector<std::thread> hosts;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        hosts.emplace_back([&, i] {
            char buffer[64];
            while (received[i] < frames && s.rp->readMessage(clients[i], buffer, sizeof buffer, 1) > 0) {
                ++received[i];
            }
            const std::lock_guard<std::mutex> lock(doneMutex);
            ++done;
            doneChanged.notify_all();
        });
    }
    const double libraryBefore = threadsCpu(library);
    const auto begin = Clock::now();
    s.cable.replayJ1939(cablesim::TrafficLog::j1939Path());
    s.cable.waitUntilSent(60s);
    {
        // Every client has its last frame, or two seconds more went by.
        std::unique_lock<std::mutex> lock(doneMutex);
        doneChanged.wait_for(lock, 2s, [&] { return done == clients.size(); });
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    const double libraryCpu = threadsCpu(library) - libraryBefore;
    // Disconnecting ends the blocking reads of those still waiting for frames that never came.
    for (const short client : clients) {
        s.rp->clientDisconnect(client);
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    const std::size_t fewest = *std::min_element(received.begin(), received.end());
    std::printf("%-46s %zu clients; library threads %.2f%% of a core; fewest frames a client got %zu of %zu\n",
                "paced J1939 line rate, clients of one cable", clients.size(), 100 * libraryCpu / seconds, fewest,
                frames);
}

#ifndef _WIN32
// The same paced replay read by no library at all: a bare reader that waits in poll() on the port,
// reads what came and wakes a host thread for it. What the line's wake-ups cost on this machine, the
// floor under the library's own figure above.
void pacedFloor() {
    e2e::Cable cable(e2e::Cable::Options{true, "", {}});
    const int port = ::open(cable.portPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port < 0) {
        std::printf("%-46s the port does not open\n", "paced line rate, bare reader");
        return;
    }
    termios raw{};
    ::tcgetattr(port, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(port, TCSANOW, &raw);
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t bytes = 0;
    std::size_t taken = 0;
    bool done = false;
    double hostCpu = 0;
    std::thread host([&] {
        const double start = threadCpuNow();
        std::unique_lock lock(mutex);
        while (!done) {
            arrived.wait(lock, [&] { return done || bytes > taken; });
            taken = bytes;
        }
        hostCpu = threadCpuNow() - start;
    });
    const std::size_t frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path()).size();
    std::atomic<bool> stop{false};
    double readerCpu = 0;
    std::size_t reads = 0;
    std::thread reader([&] {
        const double start = threadCpuNow();
        std::uint8_t buffer[256];
        while (!stop.load()) {
            pollfd wait{port, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = ::read(port, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            ++reads;
            {
                const std::lock_guard lock(mutex);
                bytes += static_cast<std::size_t>(got);
            }
            arrived.notify_all();
        }
        readerCpu = threadCpuNow() - start;
    });
    const auto begin = Clock::now();
    cable.replayJ1939(cablesim::TrafficLog::j1939Path());
    cable.waitUntilSent(60s);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    stop = true;
    reader.join();
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    arrived.notify_all();
    host.join();
    ::close(port);
    std::printf("%-46s %zu frames, %zu reads in %.1f s; reader %.2f%%, host %.2f%% of a core\n",
                "paced line rate, bare reader (no library)", frames, reads, seconds, 100 * readerCpu / seconds,
                100 * hostCpu / seconds);
}
#endif

#ifndef _WIN32
// --- four host processes on one cable through the cable server, against one direct host ---------

// The device of p_port shared through the server or opened by the library itself, whatever
// VELKOR_BENCH_SHARED says.
std::string iniSharedAs(const std::string& p_port, bool p_shared) {
    return "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\nDevices=1\n"
           "Protocols=0\n[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=" +
           p_port + "\nShared=" + (p_shared ? "Yes" : "No") +
           "\n[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1\n";
}

// Each reader's receive queue holds the whole recording, so that a reader that falls behind loses
// nothing and the figures are of the same work in every host.
constexpr std::int32_t READER_QUEUE = 1 << 22;
// How long a reader waits for the recording, counted from its connect.
constexpr auto READER_DEADLINE = 60s;
constexpr char READER_ARGUMENT[] = "--reader";

// User and system time of this whole process, in seconds.
double processCpu() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& p_time) {
        return static_cast<double>(p_time.tv_sec) + static_cast<double>(p_time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system time of process p_pid from /proc, in seconds; negative when it cannot be read.
double otherProcessCpu(pid_t p_pid) {
    std::ifstream stat("/proc/" + std::to_string(p_pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) {
        return -1;
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(name + 1));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            user = std::stoull(field);
        } else if (number == 15) {
            system = std::stoull(field);
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The cable server this process's library talks to: the peer of one of its local connections that
// runs velkor-cable-server.
std::optional<pid_t> cableServerPid() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable).string().rfind("socket:", 0) != 0) {
            continue;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0 ||
            peer.pid == ::getpid()) {
            continue;
        }
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/" + std::to_string(peer.pid) + "/exe", unreadable);
        if (program.filename() == "velkor-cable-server") {
            return peer.pid;
        }
    }
    return std::nullopt;
}

// Command 215's bound for every blocking read of p_client: p_ms, as [0] * [1] ms.
void boundReads(e2e::Library& p_rp, short p_client, std::chrono::milliseconds p_bound) {
    const auto ms = static_cast<unsigned>(p_bound.count());
    char bound[2] = {static_cast<char>(250), static_cast<char>(std::min(255u, (ms + 249) / 250))};
    p_rp.sendCommand(215, p_client, bound, 2);
}

// A reader child (this program run with --reader <frames>): connects J1939 through the library of
// VELKORRP_CONFIG_DIR, says "ready", reads until it has p_frames frames or its deadline passes, and
// prints "<frames received> <processor seconds since ready>".
int readerProcess(std::size_t p_frames) {
    e2e::Library rp;
    const short client = rp.clientConnect(nullptr, 1, "J1939", 0, READER_QUEUE, 1);
    if (client < 0 || client >= 128) {
        std::printf("connect failed: %d\n", client);
        return 1;
    }
    rp.sendCommand(3, client, nullptr, 0);
    boundReads(rp, client, READER_DEADLINE);
    const double start = processCpu();
    const auto deadline = Clock::now() + READER_DEADLINE;
    std::printf("ready\n");
    std::fflush(stdout);
    std::size_t received = 0;
    char buffer[2048];
    while (received < p_frames && Clock::now() < deadline) {
        const short n = rp.readMessage(client, buffer, sizeof buffer, 1);
        if (n < 0) {
            break;
        }
        if (n > 0) {
            ++received;
        }
    }
    const double cpu = processCpu() - start;
    std::printf("%zu %.6f\n", received, cpu);
    std::fflush(stdout);
    rp.clientDisconnect(client);
    return 0;
}

// A reader child started with its standard output on a pipe of ours.
struct Child {
    pid_t pid = -1;
    int output = -1;
    std::string text; // what it printed so far
    bool ended = false;

    // The lines it printed, once it has printed p_lines of them or p_deadline passed: false then.
    bool awaitLines(std::size_t p_lines, Clock::time_point p_deadline) {
        while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < p_lines && !ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p_deadline - Clock::now());
            pollfd readable{output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[256];
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            if (got <= 0) {
                ended = true;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= p_lines;
    }
};

std::optional<Child> startReader(std::size_t p_frames) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    std::string program = "/proc/self/exe";
    std::string argument = READER_ARGUMENT;
    std::string frames = std::to_string(p_frames);
    char* arguments[] = {program.data(), argument.data(), frames.data(), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    if (failed != 0) {
        ::close(channel[0]);
        return std::nullopt;
    }
    return Child{pid, channel[0], {}, false};
}

// What a reader in this process got over one paced replay, and the processor time it took.
struct LocalReading {
    std::size_t received = 0;
    double threadsCpu = 0;   // the library's threads and the reader thread
    double processCpu = 0;   // the whole process, the simulated cable's threads included
    double seconds = 0;
};

void fourProcesses() {
    const std::string path = cablesim::TrafficLog::j1939Path();
    const std::size_t frames = cablesim::TrafficLog::readJ1939(path).size();

    // The paced replay read by p_client of p_rp (whose connect started the threads p_library) in a
    // host thread of this process. p_before runs just before the replay; p_others once the cable has
    // sent everything and this reader has it all (or its deadline passed), to wait for the others.
    const auto readHere = [&](e2e::Cable& p_cable, e2e::Library& p_rp, short p_client,
                              const testsupport::ThreadIds& p_library, const std::function<void()>& p_before,
                              const std::function<void()>& p_others) {
        LocalReading reading;
        boundReads(p_rp, p_client, READER_DEADLINE);
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        double readerCpu = 0;
        std::thread reader([&] {
            const double start = threadCpuNow();
            const auto deadline = Clock::now() + READER_DEADLINE;
            char buffer[2048];
            std::size_t received = 0;
            while (received < frames && Clock::now() < deadline) {
                const short n = p_rp.readMessage(p_client, buffer, sizeof buffer, 1);
                if (n < 0) {
                    break;
                }
                if (n > 0) {
                    ++received;
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            reading.received = received;
            readerCpu = threadCpuNow() - start;
            done = true;
            finished.notify_all();
        });
        p_before();
        const double libraryBefore = threadsCpu(p_library);
        const double processBefore = processCpu();
        const auto begin = Clock::now();
        p_cable.replayJ1939(path);
        p_cable.waitUntilSent(60s);
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait_for(lock, 10s, [&] { return done; });
        }
        p_others();
        reading.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        reading.processCpu = processCpu() - processBefore;
        const double libraryCpu = threadsCpu(p_library) - libraryBefore;
        // A reader still waiting for frames that never came ends with its client.
        p_rp.clientDisconnect(p_client);
        reader.join();
        reading.threadsCpu = libraryCpu + readerCpu;
        return reading;
    };
    const auto connect = [](e2e::Library& p_rp, short& p_client) {
        const testsupport::ThreadIds before = testsupport::threadIds();
        p_client = p_rp.clientConnect(nullptr, 1, "J1939", 0, READER_QUEUE, 1);
        if (p_client < 0 || p_client >= 128) {
            std::printf("connect failed: %d\n", p_client);
            std::exit(1);
        }
        p_rp.sendCommand(3, p_client, nullptr, 0);
        return testsupport::threadsBeyond(before, testsupport::threadIds());
    };

    // The baseline: one host on the port itself.
    LocalReading direct;
    {
        e2e::Cable cable(e2e::Cable::Options{true, "", {}});
        e2e::ConfigDir config;
        config.writeIni(iniSharedAs(cable.portPath(), false));
        e2e::setConfigDir(config.path());
        e2e::Library rp;
        short client = -1;
        const testsupport::ThreadIds library = connect(rp, client);
        direct = readHere(cable, rp, client, library, [] {}, [] {});
    }
    std::printf("%-46s %zu of %zu frames in %.1f s; library and reader threads %.3f s of CPU "
                "(whole process, simulated cable included, %.3f s)\n",
                "four-processes: one direct host (Shared=No)", direct.received, frames, direct.seconds,
                direct.threadsCpu, direct.processCpu);

    // Four hosts through the server: this process and three children.
    e2e::Cable cable(e2e::Cable::Options{true, "", {}});
    e2e::ConfigDir config;
    config.writeIni(iniSharedAs(cable.portPath(), true));
    e2e::setConfigDir(config.path()); // the children's library reads it too
    std::optional<pid_t> server;
    std::vector<Child> children;
    std::vector<std::string> reports;
    double serverCpu = -1;
    LocalReading here;
    Clock::time_point lastDisconnect{};
    {
        e2e::Library rp;
        short client = -1;
        const testsupport::ThreadIds library = connect(rp, client);
        server = cableServerPid();
        std::fflush(stdout);
        for (int i = 0; i < 3; ++i) {
            if (std::optional<Child> child = startReader(frames)) {
                children.push_back(*child);
            } else {
                std::printf("four-processes: a reader could not be started\n");
            }
        }
        const auto readyBy = Clock::now() + 30s;
        for (Child& child : children) {
            if (!child.awaitLines(1, readyBy) || child.text.rfind("ready\n", 0) != 0) {
                std::printf("four-processes: reader %d not ready: %s\n", static_cast<int>(child.pid),
                            child.text.c_str());
            }
        }
        char status[18] = {};
        const short asked = rp.getHardwareStatus(client, status, sizeof status, 0);
        std::printf("%-46s %d clients on the cable (status %d), server pid %d\n",
                    "four-processes: before the replay", static_cast<int>(static_cast<unsigned char>(status[1])),
                    asked, server ? static_cast<int>(*server) : -1);
        double serverBefore = 0;
        here = readHere(
            cable, rp, client, library, [&] { serverBefore = server ? otherProcessCpu(*server) : -1; },
            [&] {
                const auto reportBy = Clock::now() + 10s;
                for (Child& child : children) {
                    child.awaitLines(2, reportBy);
                }
                if (server) {
                    const double after = otherProcessCpu(*server);
                    serverCpu = after >= 0 && serverBefore >= 0 ? after - serverBefore : -1;
                }
            });
        lastDisconnect = Clock::now();
    }
    // Every reader has reported or missed its deadline: those still running are ended; all are reaped.
    for (Child& child : children) {
        if (!child.ended && std::count(child.text.begin(), child.text.end(), '\n') < 2) {
            ::kill(child.pid, SIGKILL);
        }
        ::waitpid(child.pid, nullptr, 0);
        ::close(child.output);
        const std::size_t line = child.text.find('\n');
        reports.push_back(line == std::string::npos ? std::string() : child.text.substr(line + 1));
    }

    std::printf("%-46s %zu of %zu frames; library and reader threads %.3f s of CPU "
                "(whole process, simulated cable included, %.3f s)\n",
                "four-processes: reader 1 (this process)", here.received, frames, here.threadsCpu,
                here.processCpu);
    double hosts = here.threadsCpu;
    for (std::size_t i = 0; i < children.size(); ++i) {
        std::size_t received = 0;
        double cpu = 0;
        if (std::sscanf(reports[i].c_str(), "%zu %lf", &received, &cpu) != 2) {
            std::printf("four-processes: reader %zu (pid %d) did not report\n", i + 2,
                        static_cast<int>(children[i].pid));
            continue;
        }
        hosts += cpu;
        const std::string label = "four-processes: reader " + std::to_string(i + 2) + " (child process)";
        std::printf("%-46s %zu of %zu frames; process %.3f s of CPU\n", label.c_str(), received, frames, cpu);
    }
    std::printf("%-46s four hosts %.3f s, server %.3f s, total %.3f s over %.1f s; "
                "(server + four hosts) / one direct host = %.2f\n",
                "four-processes: CPU", hosts, serverCpu, hosts + serverCpu, here.seconds,
                (hosts + serverCpu) / direct.threadsCpu);

    // The server ends by itself after its last client has gone.
    if (server) {
        const int watch = static_cast<int>(::syscall(SYS_pidfd_open, *server, 0));
        if (watch < 0) {
            std::printf("%-46s already gone\n", "four-processes: server");
        } else {
            pollfd ended{watch, POLLIN, 0};
            const bool gone = ::poll(&ended, 1, 10000) > 0;
            std::printf("%-46s %s %.1f s after the last client\n", "four-processes: server",
                        gone ? "ended" : "still running", std::chrono::duration<double>(Clock::now() - lastDisconnect).count());
            ::close(watch);
        }
    }
}
#endif

void connectDisconnect() {
    e2e::Cable cable(e2e::Cable::Options{false, "", {}});
    e2e::ConfigDir config;
    config.writeIni(ini(cable.portPath()));
    e2e::setConfigDir(config.path());
    e2e::Library rp;
    std::vector<double> connects;
    std::vector<double> disconnects;
    // The first connect of a shared device starts its cable server; the later ones find it running
    // (it stays a few seconds after its last client).
    double first = 0;
    for (int i = 0; i < 51; ++i) {
        const auto a = Clock::now();
        const short client = rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0);
        const auto b = Clock::now();
        rp.clientDisconnect(client);
        const auto c = Clock::now();
        if (i == 0) {
            first = micros(b - a);
            continue;
        }
        connects.push_back(micros(b - a));
        disconnects.push_back(micros(c - b));
    }
    std::printf("%-46s %.1f us\n", "first connect (starts the server if shared)", first);
    printPercentiles("connect (answering cable)", connects);
    printPercentiles("disconnect", disconnects);
}

} // namespace

// Without arguments every measure runs; with names (latency-to-cable, latency-to-host, throughput,
// connect, idle, paced, clients, paced-floor, four-processes, two-cables) only those, for example under
// a profiler. four-processes runs this program again as its reader children (--reader <frames>).
int main(int p_count, char** p_arguments) {
#ifndef _WIN32
    if (p_count == 3 && std::string(p_arguments[1]) == READER_ARGUMENT) {
        return readerProcess(std::stoul(p_arguments[2]));
    }
#endif
#ifdef _WIN32
    std::printf("VelkorRP.dll under Wine end to end against the simulated cable (unpaced unless said)\n");
#else
    std::printf("libVelkorRP end to end against the simulated cable (unpaced unless said)\n");
#endif
    const std::pair<const char*, void (*)()> measures[] = {
#ifdef _WIN32
        {"control", &controlRoundTrip},
#endif
        {"latency-to-cable", &latencyToCable},
        {"latency-to-host", &latencyToHost},
        {"throughput", &throughput},
        {"connect", &connectDisconnect},
        {"idle", [] {
             idleCpu(false);
             idleCpu(true);
         }},
        {"paced", &pacedCpu},
        {"latency-to-16-hosts", &latencyToSixteenHosts},
        {"clients", [] {
             pacedClients(1);
             pacedClients(16);
         }},
#ifndef _WIN32
        {"paced-floor", &pacedFloor},
        {"four-processes", &fourProcesses},
#endif
        {"two-cables", &twoCables},
    };
    const std::vector<std::string> chosen(p_arguments + 1, p_arguments + p_count);
    for (const std::string& name : chosen) {
        if (std::none_of(std::begin(measures), std::end(measures), [&](const auto& p_m) { return name == p_m.first; })) {
            std::fprintf(stderr, "e2e_bench: no measure named %s\n", name.c_str());
            return 2;
        }
    }
    for (const auto& [name, measure] : measures) {
        if (chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end()) {
            measure();
        }
    }
    return 0;
}
