// Soak: the real libVelkorRP.so against the simulated cable at the real line rate for a long time,
// with traffic both ways and a host that reads as it goes. Prints the memory of the process at the
// start and at the end, the messages lost each way (there must be none) and the processor time of
// the library's threads and of the whole process. A loss makes it exit with 1; it never judges a time.
//
//   soak_bench [seconds]     (600 when not given)
#include "CableFixture.h"
#include "CableSimulator.h"
#include "LibraryFixture.h"
#include "Markers.h"
#include "Resources.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// From the cable about 400 J1939 frames a second (about half the line), from the host 200 messages.
constexpr auto CABLE_INTERVAL = 2500us;
constexpr auto HOST_INTERVAL = 5ms;
constexpr auto WARM_UP = 3s;

// Resident memory of the process in kB (VmRSS of /proc/self/status).
long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts what arrives in order and what is missing from the run 0, 1, 2, ...
struct Sequence {
    std::uint32_t next{0};
    std::uint64_t lost{0};
    std::uint64_t outOfOrder{0};

    void take(std::uint32_t p_n) {
        if (p_n < next) {
            ++outOfOrder;
            return;
        }
        lost += p_n - next;
        next = p_n + 1;
    }
};

} // namespace

int main(int p_argc, char** p_argv) {
    const int seconds = p_argc > 1 ? std::atoi(p_argv[1]) : 600;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: soak_bench [seconds]\n");
        return 2;
    }
    cablesim::CableSimulator cable(cablesim::CableSimulator::Options{true, "", {}});
    e2e::ConfigDir config;
    config.writeIni(e2e::cableIni(cable.portPath(), "/nonexistent/velkor-port"));
    setenv("VELKORRP_CONFIG_DIR", config.path().c_str(), 1);
    e2e::Library rp;

    const testsupport::ThreadIds before = testsupport::threadIds();
    const short client = rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0);
    if (client != 0) {
        std::printf("connect failed: %d\n", client);
        return 1;
    }
    const testsupport::ThreadIds libraryThreads = testsupport::threadsBeyond(before, testsupport::threadIds());
    rp.sendCommand(RP1210_Set_All_Filters_States_to_Pass, client, nullptr, 0);

    // The host reads as it goes; its reads end when the client is disconnected.
    std::atomic<std::uint64_t> readCount{0};
    std::mutex readMutex;
    std::condition_variable readMore;
    Sequence fromCable;
    std::thread reader([&] {
        char buffer[256];
        for (;;) {
            const short n = rp.readMessage(client, buffer, sizeof buffer, 1);
            if (n <= 0) {
                return;
            }
            if (const std::optional<std::uint32_t> number =
                    e2e::markers::j1939Read(Bytes(buffer, buffer + n))) {
                fromCable.take(*number);
                {
                    const std::lock_guard<std::mutex> lock(readMutex);
                    ++readCount;
                }
                readMore.notify_all();
            }
        }
    });

    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> cableSent{0};
    std::thread cableSide([&] {
        Clock::time_point due = Clock::now();
        for (std::uint32_t n = 0; !stop.load(); ++n) {
            cable.sendFrame(0, e2e::markers::j1939Payload(n));
            cableSent = n + 1;
            due += CABLE_INTERVAL;
            std::this_thread::sleep_until(due); // the pace of the traffic
        }
    });
    std::atomic<std::uint32_t> hostSent{0};
    std::atomic<std::uint64_t> hostFailed{0};
    std::thread hostSide([&] {
        Clock::time_point due = Clock::now();
        for (std::uint32_t n = 0; !stop.load(); ++n) {
            Bytes message = e2e::markers::j1939Message(n);
            if (rp.sendMessage(client, reinterpret_cast<char*>(message.data()),
                               static_cast<short>(message.size()), 0, 1) != 0) {
                ++hostFailed;
            }
            hostSent = n + 1;
            due += HOST_INTERVAL;
            std::this_thread::sleep_until(due); // the pace of the traffic
        }
    });

    // What the cable receives is checked as it comes, so that its record stays small.
    Sequence fromHost;
    std::uint64_t cableReceived = 0;
    const auto takeCableFrames = [&] {
        for (const cablesim::ReceivedFrame& frame : cable.takeFrames()) {
            if (const std::optional<std::uint32_t> number =
                    e2e::markers::sentNumber(frame.type, frame.payload)) {
                fromHost.take(*number);
                ++cableReceived;
            }
        }
    };

    std::this_thread::sleep_for(WARM_UP);
    const long rssStart = residentKb();
    const double cpuStart = processCpuSeconds();
    const std::uint64_t libraryStart = testsupport::threadsCpuNanoseconds(libraryThreads);
    const Clock::time_point start = Clock::now();
    std::printf("soak: %d s of paced traffic both ways; resident memory at the start %ld kB\n", seconds,
                rssStart);
    std::fflush(stdout);
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(start + std::chrono::seconds(s));
        takeCableFrames();
        if (s % 60 == 0) {
            std::printf("  %4d s: resident %ld kB, read %llu, cable received %llu\n", s, residentKb(),
                        static_cast<unsigned long long>(readCount.load()),
                        static_cast<unsigned long long>(cableReceived));
            std::fflush(stdout);
        }
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuStart;
    const double library =
        static_cast<double>(testsupport::threadsCpuNanoseconds(libraryThreads) - libraryStart) / 1e9;
    const long rssEnd = residentKb();

    stop = true;
    cableSide.join();
    hostSide.join();
    // Everything sent arrives (within a deadline) before the counts are taken.
    cable.waitUntilSent(10s);
    {
        std::unique_lock<std::mutex> lock(readMutex);
        readMore.wait_for(lock, 10s, [&] { return readCount.load() >= cableSent.load(); });
    }
    cable.waitForFrames(
        [&](const std::vector<cablesim::ReceivedFrame>& p_frames) {
            return cableReceived +
                       static_cast<std::uint64_t>(std::count_if(
                           p_frames.begin(), p_frames.end(),
                           [](const cablesim::ReceivedFrame& p_frame) {
                               return e2e::markers::sentNumber(p_frame.type, p_frame.payload).has_value();
                           })) >=
                   hostSent.load();
        },
        10s);
    rp.clientDisconnect(client);
    reader.join();
    takeCableFrames();

    const std::uint64_t lostFromCable = cableSent.load() - readCount.load();
    const std::uint64_t lostFromHost = hostSent.load() - cableReceived;
    std::printf("soak: %.0f s\n", wall);
    std::printf("  resident memory         start %ld kB, end %ld kB (%+ld kB)\n", rssStart, rssEnd,
                rssEnd - rssStart);
    std::printf("  cable -> host           %u sent, %llu read, %llu lost, %llu out of order\n",
                cableSent.load(), static_cast<unsigned long long>(readCount.load()),
                static_cast<unsigned long long>(lostFromCable),
                static_cast<unsigned long long>(fromCable.outOfOrder));
    std::printf(
        "  host -> cable           %u sent (%llu not 0), %llu received, %llu lost, %llu out of order\n",
        hostSent.load(), static_cast<unsigned long long>(hostFailed.load()),
        static_cast<unsigned long long>(cableReceived), static_cast<unsigned long long>(lostFromHost),
        static_cast<unsigned long long>(fromHost.outOfOrder));
    std::printf("  processor time          library threads %.2f s (%.3f %% of a core), whole process %.2f s "
                "(%.2f %%, simulator and host threads included)\n",
                library, 100.0 * library / wall, cpu, 100.0 * cpu / wall);
    const bool lost = lostFromCable != 0 || lostFromHost != 0 || fromCable.outOfOrder != 0 ||
                      fromHost.outOfOrder != 0 || hostFailed.load() != 0;
    std::printf("soak: %s\n", lost ? "MESSAGES LOST" : "no message lost");
    return lost ? 1 : 0;
}
