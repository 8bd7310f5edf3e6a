#include "CableSimulator.h"
#include "AldlModule.h"
#include "AtaModule.h"
#include "Resources.h"
#include "CanFrame.h"
#include "EngineEcu.h"
#include "FrameAssembler.h"
#include "J1939Module.h"
#include "TrafficLog.h"
#include "UdsEcu.h"
#include "errors/InvalidParameter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <termios.h>
#include <unistd.h>

using cablesim::Bytes;
using cablesim::CableSimulator;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto DEADLINE = 3000ms;

// The host's end, with plain POSIX calls: the slave opened raw and non-blocking.
class Host {
public:
    explicit Host(const std::string& p_path) {
        m_fd = ::open(p_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) {
            termios settings{};
            ::tcgetattr(m_fd, &settings);
            ::cfmakeraw(&settings);
            ::tcsetattr(m_fd, TCSANOW, &settings);
        }
    }
    ~Host() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void write(const Bytes& p_bytes) const {
        ASSERT_EQ(::write(m_fd, p_bytes.data(), p_bytes.size()), static_cast<ssize_t>(p_bytes.size()));
    }
    void send(std::uint8_t p_type, const Bytes& p_payload) const { write(cablesim::encodeFrame(p_type, p_payload)); }

    // The next complete frame, or none at the deadline.
    std::optional<cablesim::LinkFrame> readFrame(std::chrono::milliseconds p_timeout) {
        const auto deadline = Clock::now() + p_timeout;
        while (m_ready.empty()) {
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
        auto frame = std::move(m_ready.front());
        m_ready.pop_front();
        return frame;
    }

    // The next frame that matches, skipping others (e.g. periodic traffic).
    template <class Predicate>
    std::optional<cablesim::LinkFrame> readFrameWhere(Predicate p_predicate,
                                                      std::chrono::milliseconds p_timeout) {
        const auto deadline = Clock::now() + p_timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            auto frame = readFrame(std::max(left, 0ms));
            if (!frame || p_predicate(*frame)) {
                return frame;
            }
        }
    }

    // Reads exactly count raw bytes; returns the time of the first and last arrival.
    std::optional<std::pair<Clock::time_point, Clock::time_point>>
    readRaw(std::size_t p_count, std::chrono::milliseconds p_timeout) {
        const auto deadline = Clock::now() + p_timeout;
        std::size_t got = 0;
        Clock::time_point first;
        std::uint8_t buffer[4096];
        while (got < p_count) {
            if (!waitReadable(deadline)) {
                return std::nullopt;
            }
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                if (got == 0) {
                    first = Clock::now();
                }
                got += static_cast<std::size_t>(n);
            }
        }
        return std::make_pair(first, Clock::now());
    }

    // True when poll reports a hang-up before the deadline.
    bool seesHangUp(std::chrono::milliseconds p_timeout) const {
        pollfd fd{m_fd, POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(p_timeout.count()));
        return ready > 0 && (fd.revents & POLLHUP) != 0;
    }

private:
    bool waitReadable(Clock::time_point p_deadline) const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p_deadline - Clock::now());
        pollfd fd{m_fd, POLLIN, 0};
        return left.count() >= 0 && ::poll(&fd, 1, static_cast<int>(left.count())) > 0 &&
               (fd.revents & POLLIN) != 0;
    }
    bool fill(Clock::time_point p_deadline) {
        if (!waitReadable(p_deadline)) {
            return false;
        }
        std::uint8_t buffer[1024];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            if (auto frame = m_assembler.push(buffer[i])) {
                m_ready.push_back(std::move(*frame));
            }
        }
        return true;
    }

    int m_fd = -1;
    cablesim::FrameAssembler m_assembler;
    std::deque<cablesim::LinkFrame> m_ready;
};

CableSimulator::Options unpaced() {
    CableSimulator::Options options;
    options.paced = false;
    return options;
}

bool isControl(const cablesim::LinkFrame& p_frame) {
    return p_frame.type == cablesim::CONTROL_FRAME;
}

// Selects a mode from the host side and checks the acknowledgement bytes.
void selectMode(Host& p_host, std::uint8_t p_mode) {
    p_host.send(31, {0x00, p_mode});
    const auto ack = p_host.readFrameWhere(isControl, DEADLINE);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->wire, (Bytes{0xFE, 0x02, 0x00, 0x02, p_mode}));
}

class CableSimulatorPeer : public ::testing::Test {
protected:
    CableSimulator cable{unpaced()};
    Host host{cable.portPath()};
};

} // namespace

TEST_F(CableSimulatorPeer, AcknowledgesModesReportsVersionAndRecordsExactBytes) {
    ASSERT_TRUE(host.isOpen());
    const auto before = Clock::now();
    selectMode(host, 2);
    EXPECT_EQ(cable.linkMode(), 2);

    host.write({0xFE, 0x01, 0x00, 0x03});
    auto report = host.readFrame(DEADLINE);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->payload, (Bytes{0x04, 1, 2, 0, 0, 5}));

    cable.setVersion({3, 1, 8, 0, 42});
    host.write({0x11, 0xFE, 0x01, 0x00, 0x03}); // a stray byte before the frame is ignored
    report = host.readFrame(DEADLINE);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->payload, (Bytes{0x04, 3, 1, 8, 0, 42}));

    const auto frames = cable.frames();
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].wire, (Bytes{0xFE, 0x02, 0x00, 0x00, 0x02}));
    EXPECT_EQ(frames[1].wire, (Bytes{0xFE, 0x01, 0x00, 0x03}));
    EXPECT_EQ(frames[2].payload, (Bytes{0x03}));
    EXPECT_GE(frames[0].time, before);
    EXPECT_LE(frames[0].time, frames[1].time);
}

// Each refusal is proven by what comes first on the line after the mode request.
TEST_F(CableSimulatorPeer, RefusedAndUnansweredModeRequests) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Bytes firstAnswer;
        std::uint8_t modeAfter;
    };
    const std::vector<Case> cases{
        {"no ack at all", [&] { cable.setAckEnabled(false); }, {0x04, 1, 2, 0, 0, 5}, 5},
        {"mode 7 unanswered", [&] { cable.setModeReply(7, std::nullopt); }, {0x04, 1, 2, 0, 0, 5}, 5},
        {"mode 7 refused with 5", [&] { cable.setModeReply(7, 5); }, {0x02, 5}, 5},
        {"mode 7 answered", [] {}, {0x02, 7}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        selectMode(host, 5);
        c.arrange();
        host.send(31, {0x00, 7});
        host.send(31, {0x03});
        const auto first = host.readFrame(DEADLINE);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->payload, c.firstAnswer);
        EXPECT_EQ(cable.linkMode(), c.modeAfter);
        if (first->payload[0] == 0x02) {
            ASSERT_TRUE(host.readFrame(DEADLINE)); // the version report
        }
        cable.setAckEnabled(true);
        cable.clearModeReplies();
    }
}

TEST_F(CableSimulatorPeer, SilentCableAnswersNothing) {
    cable.setSilent(true);
    host.send(31, {0x00, 2});
    host.send(31, {0x03});
    host.send(2, {'x'}); // once this one is recorded, the two before it have been handled
    ASSERT_TRUE(cable.waitForFrameCount(3, DEADLINE));
    cable.setSilent(false);
    host.send(31, {0x00, 6});
    const auto first = host.readFrame(DEADLINE);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, (Bytes{0x02, 6}));
}

TEST_F(CableSimulatorPeer, VersionSwitchedOff) {
    cable.setVersionEnabled(false);
    host.send(31, {0x03});
    host.send(31, {0x00, 2}); // answered: proves the version request was read and passed over
    const auto first = host.readFrame(DEADLINE);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, (Bytes{0x02, 2}));
}

TEST(CableSimulatorPlug, UnplugHangsUpAndReplugRepointsTheLink) {
    char folder[] = "/tmp/cablesim-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/ttyVelkor";
    {
        CableSimulator::Options options = unpaced();
        options.linkPath = link;
        CableSimulator cable(options);
        char target[PATH_MAX] = {};
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), cable.portPath());

        Host host(link);
        ASSERT_TRUE(host.isOpen());
        selectMode(host, 2);
        cable.unplug();
        EXPECT_FALSE(cable.plugged());
        EXPECT_EQ(cable.linkMode(), 0);
        EXPECT_TRUE(host.seesHangUp(DEADLINE));
        // Unplugged, the name leads nowhere (the freed pty may soon be another program's).
        struct stat unplugged {};
        EXPECT_NE(::lstat(link.c_str(), &unplugged), 0) << "the link outlived the unplug";

        cable.replug();
        ASSERT_TRUE(cable.plugged());
        std::fill(std::begin(target), std::end(target), '\0');
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target), cable.portPath());
        Host again(link);
        ASSERT_TRUE(again.isOpen());
        selectMode(again, 6);
    }
    struct stat info {};
    EXPECT_NE(::lstat(link.c_str(), &info), 0) << "the link outlived the simulator";
    ::rmdir(folder);
}

TEST_F(CableSimulatorPeer, FaultsGarbageAndStartByteInsideAFrame) {
    cable.sendGarbage(40);
    cable.sendTruncatedFrame(1, {0x80, 0x54, 0x10, 0x1C}, 4);
    cable.sendFrame(2, {'O', 'K'});
    const auto frame = host.readFrame(DEADLINE);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 2);
    EXPECT_EQ(frame->payload, (Bytes{'O', 'K'}));
    EXPECT_TRUE(cable.waitUntilSent(DEADLINE));
}

TEST_F(CableSimulatorPeer, J1939RequestIsAnswered) {
    auto& j1939 = cable.addModule(std::make_unique<cablesim::J1939Module>());
    j1939.setPeriodicFrames({});
    j1939.addReply([](const cablesim::CanFrame& p_f) { return p_f.pgn() == 0xEA00 && p_f.destination() == 0x21; },
                   {cablesim::CanFrame{0x18ECFF21, {1, 2, 3}}});
    selectMode(host, 2);
    // PGN 0xFF22, priority 6, from 249 (PDU2: no destination on the wire), data 10, 1, 0...
    host.send(0, {0xC7, 0xFB, 0x22, 0xF9, 8, 10, 1, 0, 0, 0, 0, 0, 0});
    auto reply = host.readFrame(DEADLINE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 0);
    EXPECT_EQ(reply->payload, (Bytes{0xC7, 0xFB, 0xF9, 0x21, 8, 10, 1, 1, 2, 3, 4, 0, 0}));
    const auto frame = cablesim::CanFrame::fromPayload(reply->payload);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(cablesim::J1939Module::isTransmitReply(*frame));

    // The test hook: PDU1 request (PF 0xEA) to 0x21.
    host.send(0, cablesim::CanFrame::j1939(6, 0xEA00, 0xF9, 0x21, {0xF9, 0xFF, 0}).toPayload());
    reply = host.readFrame(DEADLINE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(cablesim::CanFrame::fromPayload(reply->payload)->id, 0x18ECFF21U);
}

TEST_F(CableSimulatorPeer, AtaRequestAndHighSpeedExchange) {
    auto& ata = cable.addModule(std::make_unique<cablesim::AtaModule>());
    ata.setPeriodicMessages({});
    selectMode(host, 5);
    host.send(1, {172, 128, 240, 128, cablesim::j1708Checksum({172, 128, 240, 128})});
    auto reply = host.readFrame(DEADLINE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 1);
    EXPECT_EQ(reply->payload, (Bytes{128, 240, 128, 1, cablesim::j1708Checksum({128, 240, 128, 1})}));

    host.send(1, {182, 254, 143, 2, 108, 125, 0xD2});
    reply = host.readFrame(DEADLINE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, (Bytes{143, 254, 182, 3, 108, 125, 0, 0xD1}));
    host.send(1, {182, 254, 128, 2, 108, 125, 0xE1});
    reply = host.readFrame(DEADLINE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, (Bytes{128, 254, 182, 3, 108, 125, 0, 0xE0}));
    selectMode(host, 7);
    EXPECT_TRUE(ata.sendDownNotice(128, 7));
    reply = host.readFrame(DEADLINE);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, (Bytes{128, 254, 182, 3, 108, 49, 7, 0x25}));
}

TEST_F(CableSimulatorPeer, AldlEscapeQueryAnsweredInParts) {
    auto& aldl = cable.addModule(std::make_unique<cablesim::AldlModule>());
    aldl.setInterval(10ms);
    aldl.setReplyParts(3);
    selectMode(host, 6);
    const auto line = host.readFrame(DEADLINE);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->type, 2);
    ASSERT_GE(line->payload.size(), 7U);
    EXPECT_EQ(std::string(line->payload.begin() + 3, line->payload.begin() + 7), "0000");

    aldl.setSilent(true); // only the answer from here on ...
    host.send(2, {27});
    host.send(2, {'K', 'H', 'Q'});
    EXPECT_FALSE(host.readFrameWhere([](const auto& f) { return f.payload.at(0) == 'K'; }, 300ms));
    aldl.setSilent(false);
    aldl.setInterval(std::chrono::hours(1)); // ... and with the module speaking again, the answer
    host.send(2, {27});
    host.send(2, {'K', 'H', 'Q'});
    std::string text;
    while (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") {
        const auto part = host.readFrameWhere([](const auto& p_f) { return p_f.payload.at(0) != 'A'; }, DEADLINE);
        ASSERT_TRUE(part) << text;
        text.append(part->payload.begin(), part->payload.end());
    }
    EXPECT_EQ(text, cablesim::AldlModule::DEFAULT_IDENT);
    EXPECT_THROW(aldl.setPeriodicLine("K-H/KORVELAN\r\n"), InvalidParameter);
}

TEST_F(CableSimulatorPeer, ModulesSpeakOnlyInTheirModes) {
    auto& j1939 = cable.addModule(std::make_unique<cablesim::J1939Module>());
    auto& ata = cable.addModule(std::make_unique<cablesim::AtaModule>());
    auto& aldl = cable.addModule(std::make_unique<cablesim::AldlModule>());
    for (cablesim::BusModule* module :
         {static_cast<cablesim::BusModule*>(&j1939), static_cast<cablesim::BusModule*>(&ata),
          static_cast<cablesim::BusModule*>(&aldl)}) {
        module->setInterval(10ms);
    }
    EXPECT_FALSE(host.readFrame(150ms)) << "traffic while in mode 0";
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> modeToType{{2, 0}, {5, 1}, {6, 2}, {7, 1}};
    for (const auto& [mode, type] : modeToType) {
        SCOPED_TRACE(static_cast<int>(mode));
        selectMode(host, mode);
        for (int i = 0; i < 8; ++i) {
            const auto frame = host.readFrame(DEADLINE);
            ASSERT_TRUE(frame);
            ASSERT_EQ(frame->type, type);
        }
    }
    selectMode(host, 0);
    EXPECT_FALSE(host.readFrame(150ms)) << "traffic after mode 0";
}

TEST(CableSimulatorPacing, PacedOutputRunsNearTheLineRate) {
    CableSimulator cable; // paced by default
    Host host(cable.portPath());
    ASSERT_TRUE(host.isOpen());
    constexpr std::size_t BYTES = 2304; // 200 ms at 11,520 bytes per second
    const Clock::time_point sent = Clock::now();
    cable.sendGarbage(BYTES);
    const auto times = host.readRaw(BYTES, 5000ms);
    ASSERT_TRUE(times);
    // Counted from the send, not from the first byte read: a reader that a busy machine holds up
    // reads the first bytes late, but no delay can bring the last byte before its paced time. The
    // upper side only tells paced from stuck (a busy machine may stretch the run, never shorten it).
    const double seconds = std::chrono::duration<double>(times->second - sent).count();
    EXPECT_GT(seconds, 0.18); // 0.2 s of line, less a chunk
    EXPECT_LT(seconds, 4.0);
}

TEST(CableSimulatorReplay, RecordedTrafficArrivesFrameForFrame) {
    CableSimulator cable(unpaced());
    Host host(cable.portPath());
    const std::size_t canFrames = cable.replayJ1939(cablesim::TrafficLog::j1939Path());
    const std::size_t j1708 = cable.replayJ1708(cablesim::TrafficLog::j1708Path());
    EXPECT_EQ(canFrames, 13629U);
    EXPECT_EQ(j1708, 8349U);
    const auto expected = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    for (std::size_t i = 0; i < canFrames; ++i) {
        const auto frame = host.readFrame(DEADLINE);
        ASSERT_TRUE(frame) << i;
        ASSERT_EQ(frame->type, 0);
        ASSERT_EQ(cablesim::CanFrame::fromPayload(frame->payload)->id, expected[i].id) << i;
    }
    for (std::size_t i = 0; i < j1708; ++i) {
        const auto frame = host.readFrame(DEADLINE);
        ASSERT_TRUE(frame) << i;
        ASSERT_TRUE(cablesim::AtaModule::hasValidChecksum(frame->payload)) << i;
    }
}

namespace {
std::size_t entries(const char* p_folder) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(p_folder)) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}
} // namespace

TEST(CableSimulatorLifetime, LeavesNoDescriptorOrThreadBehind) {
    { CableSimulator warmUp; } // sanitizer runtimes start helper threads with the first thread
    const std::size_t descriptors = entries("/proc/self/fd");
    const std::size_t threads = entries("/proc/self/task");
    {
        CableSimulator cable(unpaced());
        cable.addModule(std::make_unique<cablesim::AtaModule>());
        Host host(cable.portPath());
        selectMode(host, 5);
        cable.sendRaw(Bytes(100000, 0x01)); // more than the pty holds: the writer is left blocked
        cable.unplug();
        cable.replug();
        cable.sendRaw(Bytes(100000, 0x01));
    }
    EXPECT_EQ(entries("/proc/self/fd"), descriptors);
    EXPECT_LE(testsupport::threadCountOnceAtMost(threads), threads);
}

namespace {

std::optional<cablesim::CanFrame> canFrameOf(const cablesim::LinkFrame& p_frame) {
    return p_frame.type == cablesim::CABLE_FRAME ? cablesim::CanFrame::fromPayload(p_frame.payload) : std::nullopt;
}

// The next J1939 frame from the cable with this identifier (other traffic skipped).
std::optional<cablesim::CanFrame> readCan(Host& p_host, std::uint32_t p_id) {
    const auto frame = p_host.readFrameWhere(
        [p_id](const cablesim::LinkFrame& p_f) {
            const auto can = canFrameOf(p_f);
            return can && can->id == p_id;
        },
        DEADLINE);
    return frame ? canFrameOf(*frame) : std::nullopt;
}

} // namespace

// The engine ECU in the running simulator: its claim when the J1939 link comes up, its first DM1 once
// the claim stands, the VIN by RTS/CTS to a tool that claimed its address, and a tool's transfer taken.
TEST_F(CableSimulatorPeer, EngineEcuSpeaksThroughTheCable) {
    auto& ecu = cable.addModule(std::make_unique<cablesim::EngineEcu>());
    selectMode(host, 2);
    const auto claimed = readCan(host, 0x18EEFF00);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->data, (Bytes{0x2B, 0x1A, 0x60, 0x24, 0x00, 0x00, 0x00, 0x10}));
    ASSERT_TRUE(readCan(host, 0x18ECFF00)) << "the DM1's BAM";

    const auto sendCan = [&](const cablesim::CanFrame& p_frame) { host.send(0, p_frame.toPayload()); };
    sendCan(cablesim::CanFrame::j1939(6, 0xEE00, 0xF9, 0xFF, {1, 0, 0, 0, 0, 0, 0, 0xA0}));
    sendCan(cablesim::CanFrame::j1939(6, 0xEA00, 0xF9, 0x00, {0xEC, 0xFE, 0x00}));
    const auto rts = readCan(host, 0x18ECF900);
    ASSERT_TRUE(rts);
    EXPECT_EQ(rts->data, (Bytes{0x10, 18, 0, 3, 2, 0xEC, 0xFE, 0x00}));

    sendCan(cablesim::CanFrame::j1939(7, 0xEC00, 0xF9, 0x00, {0x10, 9, 0, 2, 0xFF, 0x00, 0xEF, 0x00}));
    const auto cts = readCan(host, 0x1CECF900);
    ASSERT_TRUE(cts);
    EXPECT_EQ(cts->data, (Bytes{0x11, 2, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    sendCan(cablesim::CanFrame::j1939(7, 0xEB00, 0xF9, 0x00, {1, 1, 2, 3, 4, 5, 6, 7}));
    sendCan(cablesim::CanFrame::j1939(7, 0xEB00, 0xF9, 0x00, {2, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    const auto acknowledged = readCan(host, 0x1CECF900);
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ(acknowledged->data, (Bytes{0x13, 9, 0, 2, 0xFF, 0x00, 0xEF, 0x00}));
    ASSERT_EQ(ecu.received().size(), 1u);
    EXPECT_EQ(ecu.received()[0].data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The recording played as the engine's periodic traffic keeps every BAM whole: each announcement
// followed directly by its packets in order, so that one a tick they stay within J1939-21's timeouts.
TEST(J1939ModuleReplay, RecordedBroadcastsKeepTheirPacketsTogether) {
    cablesim::J1939Module module;
    std::vector<cablesim::CanFrame> sent;
    module.attach([&sent](const cablesim::BusModule&, const Bytes& p_payload) {
        sent.push_back(*cablesim::CanFrame::fromPayload(p_payload));
        return true;
    });
    const std::size_t count = module.loadPeriodicFromLog(cablesim::TrafficLog::j1939Path());
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        module.onTick();
    }
    std::size_t broadcasts = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].pduFormat() != 0xEC || sent[i].data[0] != 0x20) {
            continue;
        }
        ++broadcasts;
        const std::size_t packets = sent[i].data[3];
        ASSERT_LE(i + packets, sent.size() - 1);
        for (std::size_t p = 1; p <= packets; ++p) {
            EXPECT_EQ(sent[i + p].pduFormat(), 0xEB);
            EXPECT_EQ(sent[i + p].data[0], p);
        }
    }
    EXPECT_EQ(broadcasts, 34u) << "the engine's DM1s of the recording";
    EXPECT_EQ(sent.size(), count);
}

// Every part of the cable busy at once from several threads: the host switching modes and asking the
// UDS ECU, a test thread sending through a module's hook and silencing the cable and the modules, another
// adding modules. Each lock is taken in the one order the parts write down, so this ends (and the
// sanitizer builds see no inversion), and the cable answers as before afterwards.
TEST(CableSimulatorThreads, HostModesModuleHooksAndNewModulesAtOnce) {
    CableSimulator cable(unpaced());
    Host host(cable.portPath());
    ASSERT_TRUE(host.isOpen());
    auto& uds = cable.addModule(std::make_unique<cablesim::UdsEcu>());
    auto& j1939 = cable.addModule(std::make_unique<cablesim::J1939Module>());
    j1939.setInterval(1ms);
    const Bytes testerPresent = cablesim::CanFrame{cablesim::UdsEcu::REQUEST_ID, {0x02, 0x3E, 0x00}}.toPayload();
    std::thread hooks([&] {
        for (int i = 0; i < 300; ++i) {
            j1939.send(cablesim::CanFrame{0x18FEF100, {static_cast<std::uint8_t>(i)}});
            cable.setSilent(i % 7 == 0);
            uds.setSilent(i % 5 == 0);
            uds.setFlow({static_cast<std::uint8_t>(i % 4), 0, i % 2 == 0});
        }
        cable.setSilent(false);
        uds.setSilent(false);
    });
    std::thread adder([&] {
        for (int i = 0; i < 20; ++i) {
            cable.addModule(std::make_unique<cablesim::AtaModule>()).setInterval(1ms);
        }
    });
    for (int i = 0; i < 300; ++i) {
        host.send(31, {0x00, static_cast<std::uint8_t>(i % 2 == 0 ? 2 : 5)});
        host.send(0, testerPresent);
    }
    hooks.join();
    adder.join();
    cable.setSilent(false);
    uds.setSilent(false);
    ASSERT_TRUE(cable.waitForFrameCount(600, DEADLINE));
    host.send(31, {0x00, 2});
    ASSERT_TRUE(cable.waitForLinkMode(2, DEADLINE));
    uds.setFlow({});
    host.send(0, cablesim::CanFrame{cablesim::UdsEcu::REQUEST_ID, {0x02, 0x10, 0x03}}.toPayload());
    const auto answer = host.readFrameWhere(
        [](const cablesim::LinkFrame& p_frame) {
            const auto can = p_frame.type == 0 ? cablesim::CanFrame::fromPayload(p_frame.payload) : std::nullopt;
            return can && can->id == cablesim::UdsEcu::RESPONSE_ID && can->data[1] == 0x50;
        },
        DEADLINE);
    ASSERT_TRUE(answer) << "the UDS ECU after the storm";
}
