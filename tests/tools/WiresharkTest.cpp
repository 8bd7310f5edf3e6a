// velkor-extcap and velkor-dump -w as Wireshark meets them: separate processes loading the real library
// against the simulated cable in this process, their pcapng read back by Debian's tshark.
#include "CableFixture.h"
#include "CanFrame.h"
#include "Process.h"
#include "EngineEcu.h"
#include "TrafficLog.h"
#include "UdsEcu.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace {

using e2e::Bytes;
using namespace std::chrono_literals;
using tooltest::Finished;
using tooltest::linesOf;
using tooltest::Process;

constexpr auto DEADLINE = 20s;
const std::string CAPTURING = "capturing device";

Bytes canPayload(std::uint32_t p_id, Bytes p_data) {
    return cablesim::CanFrame{p_id, std::move(p_data)}.toPayload();
}

std::string hex(const Bytes& p_bytes) {
    std::string text;
    char pair[4];
    for (const std::uint8_t byte : p_bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::uint32_t little32(const Bytes& p_bytes, std::size_t p_at) {
    return std::uint32_t{p_bytes[p_at]} | std::uint32_t{p_bytes[p_at + 1]} << 8 |
           std::uint32_t{p_bytes[p_at + 2]} << 16 | std::uint32_t{p_bytes[p_at + 3]} << 24;
}

// One enhanced packet of a pcapng file: its time (microseconds) and data.
struct Packet {
    std::uint64_t time = 0;
    Bytes data;
    bool operator==(const Packet&) const = default;
};

// The enhanced packets among the whole blocks of p_file (a block cut short at the end is left out).
std::vector<Packet> packetsOf(const Bytes& p_file) {
    std::vector<Packet> packets;
    for (std::size_t at = 0; at + 12 <= p_file.size();) {
        const std::uint32_t length = little32(p_file, at + 4);
        if (length < 12 || at + length > p_file.size()) {
            break;
        }
        if (little32(p_file, at) == 6) {
            const std::uint32_t captured = little32(p_file, at + 20);
            packets.push_back({std::uint64_t{little32(p_file, at + 12)} << 32 | little32(p_file, at + 16),
                               Bytes(p_file.begin() + static_cast<long>(at) + 28,
                                     p_file.begin() + static_cast<long>(at + 28 + captured))});
        }
        at += length;
    }
    return packets;
}

class WiresharkTest : public ::testing::Test {
protected:
    void SetUp() override {
        cable = std::make_unique<cablesim::CableSimulator>(cablesim::CableSimulator::Options{true, "", {}});
        config.writeIni(e2e::cableIni(cable->portPath(), "/nonexistent/velkor-port"));
        fifo = config.path() + "/capture.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }

    std::map<std::string, std::string> environment() const {
        return {{"VELKORRP_CONFIG_DIR", config.path()}};
    }

    // velkor-extcap capturing p_interface into the fifo, and the fifo's reading end, open once the
    // program said that it captures.
    std::unique_ptr<Process> startCapture(const std::string& p_interface) {
        // Opened without waiting for the writer, then read blocking as Wireshark reads.
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        fcntl(reader, F_SETFL, 0);
        auto process = std::make_unique<Process>(
            std::vector<std::string>{VELKOR_EXTCAP_PATH, "--capture", "--extcap-interface", p_interface,
                                     "--fifo", fifo, "--library", VELKORRP_LIBRARY_PATH, "--debug"},
            environment());
        EXPECT_TRUE(process->waitFor(CAPTURING, true, DEADLINE));
        return process;
    }

    // Reads the fifo until it holds p_count packets, or its writer closes it, or the deadline passes.
    Bytes readCapture(std::size_t p_count) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        Bytes file;
        std::uint8_t chunk[65536];
        while (packetsOf(file).size() < p_count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{reader, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            const ssize_t got = read(reader, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            file.insert(file.end(), chunk, chunk + got);
        }
        return file;
    }

    void closeReader() {
        if (reader >= 0) {
            close(reader);
            reader = -1;
        }
    }

    void TearDown() override { closeReader(); }

    std::string save(const Bytes& p_file, const std::string& p_name) const {
        const std::string path = config.path() + "/" + p_name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(p_file.data()), static_cast<std::streamsize>(p_file.size()));
        return path;
    }

    // tshark's fields of each packet of p_file, one line a packet.
    static std::vector<std::string> tshark(const std::string& p_file, std::vector<std::string> p_arguments) {
        p_arguments.insert(p_arguments.begin(), {TSHARK_PATH, "-r", p_file, "-T", "fields"});
        const Finished end = tooltest::run(p_arguments, {}, DEADLINE);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        return linesOf(end.out);
    }

    // Waits until the cable is told to go idle (the link mode 0 of a disconnect) after frame p_from.
    bool cableWentIdle(std::size_t p_from) const {
        return cable
            ->waitForFrame(
                [](const cablesim::ReceivedFrame& p_f) {
                    return p_f.type == 31 && p_f.payload == Bytes{0, 0};
                },
                5000ms, p_from)
            .has_value();
    }

    // tshark run as Wireshark's users run it, finding velkor-extcap in its extcap folder. tshark takes
    // that folder from WIRESHARK_EXTCAP_DIR only for a user without privileges, so as root it runs as
    // nobody, for whom the configuration and the cable's port are made readable.
    std::unique_ptr<Process> startTsharkWithExtcap(std::vector<std::string> p_arguments) const {
        const std::filesystem::path folder = config.path() + "/extcap";
        if (!std::filesystem::exists(folder)) {
            std::filesystem::create_directory(folder);
            std::filesystem::create_symlink(VELKOR_EXTCAP_PATH, folder / "velkor-extcap");
            std::filesystem::permissions(config.path(), std::filesystem::perms::all);
            std::filesystem::permissions(config.path() + "/VelkorRP.ini", std::filesystem::perms::all);
            std::filesystem::permissions(cable->portPath(), std::filesystem::perms::all);
        }
        p_arguments.insert(p_arguments.begin(), TSHARK_PATH);
        if (geteuid() == 0) {
            p_arguments.insert(p_arguments.begin(),
                               {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        return std::make_unique<Process>(
            p_arguments, std::map<std::string, std::string>{{"WIRESHARK_EXTCAP_DIR", folder.string()},
                                                            {"HOME", config.path()},
                                                            {"VELKORRP_CONFIG_DIR", config.path()}});
    }

    e2e::ConfigDir config;
    std::unique_ptr<cablesim::CableSimulator> cable;
    std::string fifo;
    int reader = -1;
};

// tshark lists the interfaces of the configuration's devices and protocols, and captures live from
// one: J1939 of the recording, decoded, until it has its packets; then velkor-extcap ends and
// disconnects.
TEST_F(WiresharkTest, TsharkListsTheInterfacesAndCapturesFromOne) {
    const Finished list = startTsharkWithExtcap({"-D"})->finish(DEADLINE);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> ours;
    for (const std::string& line : linesOf(list.out)) {
        if (const std::size_t at = line.find(" velkor-"); at != std::string::npos) {
            ours.push_back(line.substr(at + 1, line.find(' ', at + 1) - at - 1));
        }
    }
    // Devices 1 to 3 speak every protocol of the test configuration.
    std::vector<std::string> expected;
    for (const char* device : {"1", "2", "3"}) {
        for (const char* family : {"j1708", "j1939", "can"}) {
            expected.push_back(std::string("velkor-") + device + "-" + family);
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ours, expected) << list.out;

    // The frames of the recording, as tshark prints their group and source.
    const std::vector<cablesim::CanFrame> frames =
        cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    std::set<std::string> recorded;
    for (const cablesim::CanFrame& frame : frames) {
        const std::uint32_t format = frame.id >> 16 & 0xFF;
        const std::uint32_t group = (frame.id >> 8 & 0x3FF00) | (format >= 240 ? frame.id >> 8 & 0xFF : 0);
        recorded.insert(std::to_string(group) + "\t" + std::to_string(frame.id & 0xFF));
    }
    const std::size_t from = cable->frameCount();
    auto tshark = startTsharkWithExtcap(
        {"-i", "velkor-1-j1939", "-o", std::string("extcap.velkor_1_j1939.library:") + VELKORRP_LIBRARY_PATH,
         "-d", "can.subdissector,j1939", "-c", "5", "-T", "fields", "-e", "j1939.pgn", "-e", "j1939.src_addr"});
    // The bus: the recording frame after frame at the line rate, each queued once the one before is
    // out, so that the cable's answers to the capture's connect never wait behind a backlog.
    std::atomic<bool> captured{false};
    std::thread bus([&] {
        for (std::size_t i = 0; !captured; i = (i + 1) % frames.size()) {
            cable->sendFrame(0, frames[i].toPayload());
            cable->waitUntilSent(std::chrono::duration_cast<std::chrono::milliseconds>(DEADLINE));
        }
    });
    const Finished capture = tshark->finish(DEADLINE);
    captured = true;
    bus.join();
    ASSERT_EQ(capture.exitCode, 0) << capture.err;
    const std::vector<std::string> lines = linesOf(capture.out);
    ASSERT_EQ(lines.size(), 5u) << capture.out << capture.err;
    for (const std::string& line : lines) {
        EXPECT_EQ(recorded.count(line), 1u) << line;
    }
    EXPECT_TRUE(cableWentIdle(from));
}

// The recorded truck traffic, paced at the line rate, captured: every frame is in the file with its
// identifier (29 bits, flagged extended) and data, in order, and tshark decodes J1939 from it, a DM1
// with its source among it.
TEST_F(WiresharkTest, CaptureOfRecordedTrafficReadsBackFrameForFrameAndDecodesJ1939) {
    const std::vector<cablesim::CanFrame> frames = cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    ASSERT_EQ(frames.size(), 13629u);
    auto process = startCapture("velkor-1-j1939");
    ASSERT_EQ(cable->replayJ1939(cablesim::TrafficLog::j1939Path()), frames.size());
    // An active DM1 of source 0x17: lamp status, then SPN 100 FMI 1, occurrence count 1.
    cable->sendFrame(0, canPayload(0x18FECA17, {0x04, 0xFF, 0x64, 0x00, 0x01, 0x01, 0xFF, 0xFF}));
    const Bytes file = readCapture(frames.size() + 1);
    const std::size_t before = cable->frameCount();
    closeReader();
    const Finished end = process->finish(DEADLINE);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_TRUE(cableWentIdle(before));
    const std::string path = save(file, "j1939.pcapng");

    const std::vector<std::string> lines =
        tshark(path, {"-e", "frame.interface_name", "-e", "can.id", "-e", "can.flags.xtd", "-e", "data.data"});
    ASSERT_EQ(lines.size(), frames.size() + 1);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes data = frames[i].data;
        data.resize(8, 0xFF); // J1939 messages carry eight data bytes
        ASSERT_EQ(lines[i], "velkor-1-j1939\t" + std::to_string(frames[i].id) + "\t1\t" + hex(data)) << "frame " << i;
    }
    const std::vector<std::string> dm1 = tshark(
        path, {"-d", "can.subdissector,j1939", "-Y", "j1939.pgn == 65226", "-e", "j1939.src_addr", "-e", "j1939.data"});
    EXPECT_EQ(dm1, std::vector<std::string>{"23\t04ff64000101ffff"});
}

// The recorded J1708 traffic captured and read with the J1708 dissector: every message is there with
// its MID, its parameters all parse and every checksum is good. A message whose parameter runs past
// its end shows the bytes as unparsed; a byte changed in the file makes the checksum bad.
TEST_F(WiresharkTest, CaptureOfRecordedJ1708TrafficDecodesWithTheDissector) {
    const std::vector<Bytes> messages = cablesim::TrafficLog::readJ1708(cablesim::TrafficLog::j1708Path());
    ASSERT_EQ(messages.size(), 8349u);
    auto process = startCapture("velkor-1-j1708");
    ASSERT_EQ(cable->replayJ1708(cablesim::TrafficLog::j1708Path()), messages.size());
    // MID 128, PID 194 announcing 9 bytes of which one follows; checksum right.
    const Bytes cut{0x80, 0xC2, 0x09, 0x01};
    Bytes withChecksum = cut;
    unsigned sum = 0;
    for (const std::uint8_t byte : cut) {
        sum += byte;
    }
    withChecksum.push_back(static_cast<std::uint8_t>(0x100U - (sum & 0xFFU)));
    cable->sendFrame(1, withChecksum);
    Bytes file = readCapture(messages.size() + 1);
    closeReader();
    const Finished end = process->finish(DEADLINE);
    EXPECT_EQ(end.exitCode, 0) << end.err;

    const std::string dissector = "lua_script:" J1708_DISSECTOR;
    const std::vector<std::string> fields = {"-X", dissector, "-e", "j1708.mid", "-e", "j1708.pid", "-e",
                                             "j1708.checksum.status", "-e", "j1708.unparsed"};
    const std::vector<std::string> lines = tshark(save(file, "j1708.pcapng"), fields);
    ASSERT_EQ(lines.size(), messages.size() + 1);
    // The first recorded message: 80 54 00 BE 00 00 28 C3 5B 00 5C 00.
    EXPECT_EQ(lines[0], "128\t84,190,40,91,92\t1\t");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(lines[i].rfind("128\t", 0), 0u) << "message " << i << ": " << lines[i];
        ASSERT_EQ(lines[i].substr(lines[i].size() - 3), "\t1\t") << "message " << i << ": " << lines[i];
    }
    EXPECT_EQ(lines.back(), "128\t\t1\tc2 09 01");

    // The first packet's data starts after the section header (28 bytes), the interface description
    // and the packet's own 28 bytes of header: its third byte, the data of PID 84, is changed.
    const std::size_t interfaceLength = little32(file, 28 + 4);
    const std::size_t firstData = 28 + interfaceLength + 28;
    ASSERT_EQ(file[firstData], 0x80);
    file[firstData + 2] ^= 0x10;
    const std::vector<std::string> corrupted = tshark(save(file, "corrupted.pcapng"),
        {"-X", dissector, "-Y", "j1708.checksum.status == 2", "-e", "frame.number", "-e", "_ws.expert.message"});
    EXPECT_EQ(corrupted, std::vector<std::string>{"1\tBad checksum"});
}

// A capture ends, disconnected, with status 0 when Wireshark stops it (SIGTERM, SIGINT) and when the
// fifo's reader goes away while the bus is silent (nothing to write that would find it gone); one
// whose pipe never gets a reader ends on SIGTERM.
TEST_F(WiresharkTest, CaptureEndsCleanlyOnSignalsAndWhenItsReaderGoes) {
    for (const int how : {SIGTERM, SIGINT, 0}) {
        SCOPED_TRACE(how == 0 ? "reader gone" : strsignal(how));
        auto process = startCapture("velkor-1-j1939");
        cable->sendFrame(0, canPayload(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8}));
        ASSERT_EQ(packetsOf(readCapture(1)).size(), 1u);
        const std::size_t before = cable->frameCount();
        const auto start = std::chrono::steady_clock::now();
        if (how == 0) {
            closeReader();
        } else {
            process->signal(how);
        }
        const Finished end = process->finish(DEADLINE);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        EXPECT_TRUE(cableWentIdle(before));
        closeReader();
        std::cout << "[ figure ] ended " << took.count() << " ms after the stop\n";
    }
    // A pipe nobody opens: the program waits for its reader, and SIGTERM ends it there.
    Process waiting({VELKOR_EXTCAP_PATH, "--capture", "--extcap-interface", "velkor-1-j1939", "--fifo", fifo,
                     "--library", VELKORRP_LIBRARY_PATH},
                    environment());
    waiting.signal(SIGTERM);
    const Finished end = waiting.finish(DEADLINE);
    EXPECT_FALSE(end.timedOut) << end.err;
}

// velkor-dump -w and velkor-extcap write the same packets for the same traffic.
TEST_F(WiresharkTest, DumpWritesTheSamePacketsAsTheCapture) {
    struct Case {
        const char* protocol;
        const char* interface;
        std::vector<std::pair<std::uint8_t, Bytes>> traffic; // frame type, payload
    };
    const std::vector<std::pair<std::uint8_t, Bytes>> canTraffic = {
        {0, canPayload(0x0CF00400, {0xF8, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xFE})},
        {0, canPayload(0x18FEF121, {9})},
        {0, canPayload(0x18EA0021, {0x00, 0xEE, 0x00})}};
    const Case cases[] = {
        {"J1939", "velkor-1-j1939", canTraffic},
        {"CAN", "velkor-1-can", canTraffic},
        {"J1708", "velkor-1-j1708", {{1, {0x80, 0x54, 0x10, 0x1C}}, {1, {0xAC, 0xBE, 0x20, 0x03, 0x73}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        const std::string dumpFile = config.path() + "/dump.pcapng";
        Process dump({VELKOR_DUMP_PATH, "-l", VELKORRP_LIBRARY_PATH, "-p", c.protocol, "-n",
                      std::to_string(c.traffic.size()), "-w", dumpFile},
                     environment());
        ASSERT_TRUE(dump.waitFor("listening to device", true, DEADLINE));
        for (const auto& [type, payload] : c.traffic) {
            cable->sendFrame(type, payload);
        }
        const Finished dumpEnd = dump.finish(DEADLINE);
        ASSERT_EQ(dumpEnd.exitCode, 0) << dumpEnd.err;

        auto capture = startCapture(c.interface);
        for (const auto& [type, payload] : c.traffic) {
            cable->sendFrame(type, payload);
        }
        const std::vector<Packet> captured = packetsOf(readCapture(c.traffic.size()));
        closeReader();
        const Finished captureEnd = capture->finish(DEADLINE);
        ASSERT_EQ(captureEnd.exitCode, 0) << captureEnd.err;

        std::ifstream in(dumpFile, std::ios::binary);
        const std::vector<Packet> dumped = packetsOf(Bytes(std::istreambuf_iterator<char>(in), {}));
        ASSERT_EQ(captured.size(), c.traffic.size());
        ASSERT_EQ(dumped.size(), c.traffic.size());
        for (std::size_t i = 0; i < c.traffic.size(); ++i) {
            EXPECT_EQ(dumped[i].data, captured[i].data) << "packet " << i;
        }
    }
}

// A capture of a device another program uses already: a velkor-dump holds the cable, velkor-extcap
// connects beside it (each a client of the cable server), and the capture records the bus's frame and
// the one velkor-send puts on the bus, as the dump prints them; each program ends with status 0.
TEST_F(WiresharkTest, CaptureRecordsADeviceAnotherProgramUses) {
    Process dump({VELKOR_DUMP_PATH, "-l", VELKORRP_LIBRARY_PATH, "-p", "J1939", "-n", "2"}, environment());
    ASSERT_TRUE(dump.waitFor("listening to device", true, DEADLINE));
    auto capture = startCapture("velkor-1-j1939");
    cable->sendFrame(0, canPayload(0x0CF00400, {0xF8, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xFE}));
    ASSERT_TRUE(dump.waitFor("0CF00400#F8FEFEFEFE00FFFE\n", false, DEADLINE));
    const Finished sent =
        tooltest::run({VELKOR_SEND_PATH, "-l", VELKORRP_LIBRARY_PATH, "18FEF100#010203"}, environment(), DEADLINE);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const Bytes file = readCapture(2);
    closeReader();
    const Finished captureEnd = capture->finish(DEADLINE);
    EXPECT_EQ(captureEnd.exitCode, 0) << captureEnd.err;
    const Finished dumpEnd = dump.finish(DEADLINE);
    ASSERT_EQ(dumpEnd.exitCode, 0) << dumpEnd.err;
    EXPECT_NE(dumpEnd.out.find(" rp1210-1 18FEF100#010203FFFFFFFFFF\n"), std::string::npos) << dumpEnd.out;

    EXPECT_EQ(tshark(save(file, "beside.pcapng"),
                     {"-e", "frame.interface_name", "-e", "can.id", "-e", "can.flags.xtd", "-e", "data.data"}),
              (std::vector<std::string>{"velkor-1-j1939\t" + std::to_string(0x0CF00400) + "\t1\tf8fefefefe00fffe",
                                        "velkor-1-j1939\t" + std::to_string(0x18FEF100) + "\t1\t010203ffffffffff"}));
}

// velkor-dump -p ISO15765 -w: the UDS ECU's answers, the VIN (20 bytes) and TesterPresent's (2), go
// into the file as the ISO-TP frames that carried them, and tshark's ISO-TP and UDS dissectors decode
// the VIN answer from them whole.
TEST_F(WiresharkTest, DumpOfIso15765MessagesDecodesAsUds) {
    auto& ecu = cable->addModule(std::make_unique<cablesim::UdsEcu>());
    const std::string dumpFile = config.path() + "/uds.pcapng";
    Process dump({VELKOR_DUMP_PATH, "-l", VELKORRP_LIBRARY_PATH, "-p", "ISO15765", "-n", "2", "-w", dumpFile},
                 environment());
    ASSERT_TRUE(dump.waitFor("listening to device", true, DEADLINE));
    ASSERT_TRUE(cable->waitForLinkMode(2, 3000ms));
    // Another tester on the bus asks; the dump's library runs the flow control of the VIN's answer.
    const auto ask = [&ecu](Bytes p_request) {
        p_request.insert(p_request.begin(), static_cast<std::uint8_t>(p_request.size()));
        p_request.resize(8, 0xCC);
        ecu.hostFrame({cablesim::UdsEcu::REQUEST_ID, p_request}, cablesim::UdsEcu::Clock::now());
    };
    ask({0x22, 0xF1, 0x90});
    ask({0x3E, 0x00});
    const Finished end = dump.finish(DEADLINE);
    ASSERT_EQ(end.exitCode, 0) << end.err;

    const std::string vin = hex(Bytes(cablesim::EngineEcu::VIN.begin(), cablesim::EngineEcu::VIN.end()));
    const std::string id = "\t" + std::to_string(cablesim::UdsEcu::RESPONSE_ID) + "\t1\t";
    EXPECT_EQ(tshark(dumpFile, {"-e", "frame.interface_name", "-e", "can.id", "-e", "can.flags.xtd", "-e", "data.data"}),
              (std::vector<std::string>{"rp1210-1" + id + "101462f190" + vin.substr(0, 6),
                                        "rp1210-1" + id + "21" + vin.substr(6, 14),
                                        "rp1210-1" + id + "22" + vin.substr(20, 14),
                                        "rp1210-1" + id + "027e00cccccccccc"}));
    EXPECT_EQ(tshark(dumpFile, {"-d", "can.subdissector,iso15765", "-d", "iso15765.subdissector,uds", "-Y", "uds",
                                "-e", "uds.sid", "-e", "uds.reply", "-e", "uds.rdbi.data_identifier", "-e",
                                "uds.rdbi.data_record"}),
              (std::vector<std::string>{"0x22\t0x01\t0xf190\t" + vin, "0x3e\t0x01\t\t"}));
    const std::vector<std::string> info = tshark(
        dumpFile, {"-d", "can.subdissector,iso15765", "-d", "iso15765.subdissector,uds", "-Y", "uds.sid == 0x22",
                   "-e", "_ws.col.Info"});
    ASSERT_EQ(info.size(), 1u);
    EXPECT_NE(info[0].find("Read Data By Identifier"), std::string::npos) << info[0];
}

} // namespace
