// velkor-dump and velkor-send as a user runs them: separate processes loading the real library, against
// the simulated cable in this process.
#include "CableFixture.h"
#include "CanFrame.h"
#include "Process.h"
#include "TrafficLog.h"
#include "EngineEcu.h"
#include "UdsEcu.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using e2e::Bytes;
using namespace std::chrono_literals;
using tooltest::Finished;
using tooltest::linesOf;
using tooltest::Process;

constexpr auto DEADLINE = 20s;
const std::string LISTENING = "listening to device";

Bytes canPayload(std::uint32_t p_id, Bytes p_data) {
    return cablesim::CanFrame{p_id, std::move(p_data)}.toPayload();
}

std::string hex(const Bytes& p_bytes, std::size_t p_padTo = 0) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < std::max(p_bytes.size(), p_padTo); ++i) {
        std::snprintf(pair, sizeof pair, "%02X", i < p_bytes.size() ? p_bytes[i] : 0xFFU);
        text += pair;
    }
    return text;
}

class ToolTest : public ::testing::Test {
protected:
    void start(bool p_secondCable = false, bool p_paced = false) {
        cable =
            std::make_unique<cablesim::CableSimulator>(cablesim::CableSimulator::Options{p_paced, "", {}});
        if (p_secondCable) {
            cable2 = std::make_unique<cablesim::CableSimulator>(
                cablesim::CableSimulator::Options{p_paced, "", {}});
        }
        config.writeIni(
            e2e::cableIni(cable->portPath(), cable2 ? cable2->portPath() : "/nonexistent/velkor-port"));
    }

    std::map<std::string, std::string> environment() const {
        return {{"VELKORRP_CONFIG_DIR", config.path()}};
    }

    static std::vector<std::string> command(const char* p_tool, std::vector<std::string> p_arguments) {
        p_arguments.insert(p_arguments.begin(), {p_tool, "-l", VELKORRP_LIBRARY_PATH});
        return p_arguments;
    }
    Finished send(std::vector<std::string> p_arguments) {
        return tooltest::run(command(VELKOR_SEND_PATH, std::move(p_arguments)), environment(), DEADLINE);
    }
    std::unique_ptr<Process> dump(std::vector<std::string> p_arguments,
                                  const std::optional<std::string>& p_outputFile = std::nullopt) {
        return std::make_unique<Process>(command(VELKOR_DUMP_PATH, std::move(p_arguments)), environment(),
                                         p_outputFile);
    }

    e2e::ConfigDir config;
    std::unique_ptr<cablesim::CableSimulator> cable;
    std::unique_ptr<cablesim::CableSimulator> cable2;
};

// The recorded truck traffic, paced at the line rate, into two dumps at once: J1939 on cable 1, CAN on
// cable 2. python-can reads both logs back; every frame is there, in order, with its identifier and
// data (J1939 messages always carry eight data bytes, so a shorter frame reads back padded with FF).
TEST_F(ToolTest, DumpOfRecordedTrafficReadsBackWithPythonCanFrameForFrame) {
    start(true, true);
    const std::vector<cablesim::CanFrame> frames =
        cablesim::TrafficLog::readJ1939(cablesim::TrafficLog::j1939Path());
    ASSERT_EQ(frames.size(), 13629u);
    const std::string count = std::to_string(frames.size());
    const std::string j1939Log = config.path() + "/j1939.log";
    const std::string canLog = config.path() + "/can.log";
    auto j1939 = dump({"-n", count, "-d", "1", "-p", "J1939"}, j1939Log);
    auto can = dump({"-n", count, "-d", "2", "-p", "CAN"}, canLog);
    ASSERT_TRUE(j1939->waitFor(LISTENING, true, DEADLINE));
    ASSERT_TRUE(can->waitFor(LISTENING, true, DEADLINE));
    ASSERT_EQ(cable->replayJ1939(cablesim::TrafficLog::j1939Path()), frames.size());
    ASSERT_EQ(cable2->replayJ1939(cablesim::TrafficLog::j1939Path()), frames.size());
    // 13,629 fixed frames of 15 bytes at 11,520 bytes a second: about 18 s.
    const Finished j1939End = j1939->finish(60s);
    const Finished canEnd = can->finish(60s);
    ASSERT_EQ(j1939End.exitCode, 0) << j1939End.err;
    ASSERT_EQ(canEnd.exitCode, 0) << canEnd.err;

    for (const bool isJ1939 : {true, false}) {
        const Finished read =
            tooltest::run({PYTHON3_PATH, CANDUMP_FRAMES_SCRIPT, isJ1939 ? j1939Log : canLog}, {});
        ASSERT_EQ(read.exitCode, 0) << read.err;
        const std::vector<std::string> lines = linesOf(read.out);
        ASSERT_EQ(lines.size(), frames.size()) << (isJ1939 ? "J1939" : "CAN");
        double lastTime = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "%08X#", frames[i].id);
            const std::string expected = id + hex(frames[i].data, isJ1939 ? 8 : 0);
            std::istringstream fields(lines[i]);
            double time = 0;
            std::string channel;
            std::string frame;
            fields >> time >> channel >> frame;
            ASSERT_EQ(frame, expected) << (isJ1939 ? "J1939" : "CAN") << " frame " << i;
            ASSERT_EQ(channel, isJ1939 ? "rp1210-1" : "rp1210-2");
            ASSERT_GE(time, lastTime) << "frame " << i;
            lastTime = time;
        }
    }
}

// What the cable receives, what a dump with these filters prints. Each case ends with a frame that
// passes, sent last: a frame let through wrongly would show before it.
struct FilterCase {
    const char* name;
    const char* protocol;
    std::vector<std::string> filters;
    std::vector<std::pair<std::uint8_t, Bytes>> traffic; // frame type, payload
    std::vector<std::string> printed;
};

TEST_F(ToolTest, DumpPrintsWhatItsFiltersPass) {
    start();
    const std::vector<std::pair<std::uint8_t, Bytes>> j1939Traffic = {
        {0, canPayload(0x0CF00400, {0xF8, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xFE})},
        {0, canPayload(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8})},
        {0, canPayload(0x18FFF921, {10, 1, 1, 2, 3, 4, 0, 0})},
        {0, canPayload(0x18EA2100, {0x00, 0xEE, 0x00})},
        {0, canPayload(0x18EAFF00, {0x00, 0xEE, 0x00})},
        {0, canPayload(0x18FEF121, {9})},
    };
    auto withLast = [](std::vector<std::pair<std::uint8_t, Bytes>> p_traffic, std::size_t p_index) {
        p_traffic.push_back(p_traffic[p_index]);
        return p_traffic;
    };
    const FilterCase cases[] = {
        {"all J1939",
         "J1939",
         {},
         j1939Traffic,
         {"0CF00400#F8FEFEFEFE00FFFE", "18FEF100#0102030405060708", "18FFF921#0A01010203040000",
          "18EA2100#00EE00FFFFFFFFFF", "18EAFF00#00EE00FFFFFFFFFF", "18FEF121#09FFFFFFFFFFFFFF"}},
        {"one identifier",
         "J1939",
         {"18FEF100:1FFFFFFF"},
         withLast(j1939Traffic, 1),
         {"18FEF100#0102030405060708", "18FEF100#0102030405060708"}},
        {"a source",
         "J1939",
         {"00000021:000000FF"},
         withLast(j1939Traffic, 2),
         {"18FFF921#0A01010203040000", "18FEF121#09FFFFFFFFFFFFFF", "18FFF921#0A01010203040000"}},
        {"PDU1 with its destination",
         "J1939",
         {"18EA2100:03FFFF00"},
         withLast(j1939Traffic, 3),
         {"18EA2100#00EE00FFFFFFFFFF", "18EA2100#00EE00FFFFFFFFFF"}},
        {"a mask the library cannot carry",
         "J1939",
         {"0000F900:0000FF00"},
         withLast(j1939Traffic, 2),
         {"18FFF921#0A01010203040000", "18FFF921#0A01010203040000"}},
        {"two filters",
         "J1939",
         {"0CF00400:1FFFFFFF", "18EAFF00:03FFFF00"},
         withLast(j1939Traffic, 0),
         {"0CF00400#F8FEFEFEFE00FFFE", "18EAFF00#00EE00FFFFFFFFFF", "0CF00400#F8FEFEFEFE00FFFE"}},
        // -m: each J1939 message one a line in the J1939 message form (a single frame keeps the eight
        // data bytes the read layout gives it).
        {"whole messages by group",
         "J1939",
         {"-m", "18EA0000:03FF0000"},
         withLast(j1939Traffic, 3),
         {"0EA00 6 00 21 #00EE00FFFFFFFFFF", "0EA00 6 00 FF #00EE00FFFFFFFFFF", "0EA00 6 00 21 #00EE00FFFFFFFFFF"}},
        {"whole messages of a group extension",
         "J1939",
         {"--messages", "18FEF100:1FFFFF00"},
         withLast(j1939Traffic, 1),
         {"0FEF1 6 00 FF #0102030405060708", "0FEF1 6 21 FF #09FFFFFFFFFFFFFF", "0FEF1 6 00 FF #0102030405060708"}},
        {"CAN, exact length",
         "CAN",
         {"18FEF100:1FFFFF00"},
         withLast(j1939Traffic, 1),
         {"18FEF100#0102030405060708", "18FEF121#09", "18FEF100#0102030405060708"}},
        {"J1708 MIDs",
         "J1708",
         {"80", "8E"},
         {{1, {0x80, 0x54, 0x10, 0x1C}}, {1, {0xAC, 0x54, 0x10, 0xF0}}, {1, {0x8E, 0x01, 0x71}}},
         {"80 54 10", "8E 01"}},
        {"ALDL bytes", "ALDL", {}, {{2, {0xF0, 0x56, 0xF4}}}, {"F0 56 F4"}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"-p", c.protocol, "-n", std::to_string(c.printed.size())};
        arguments.insert(arguments.end(), c.filters.begin(), c.filters.end());
        auto process = dump(arguments);
        ASSERT_TRUE(process->waitFor(LISTENING, true, DEADLINE));
        for (const auto& [type, payload] : c.traffic) {
            cable->sendFrame(type, payload);
        }
        const Finished end = process->finish(DEADLINE);
        ASSERT_EQ(end.exitCode, 0) << end.err;
        std::vector<std::string> printed;
        for (const std::string& line : linesOf(end.out)) {
            ASSERT_EQ(line.rfind("(", 0), 0u) << line;
            ASSERT_NE(line.find(") rp1210-1 "), std::string::npos) << line;
            printed.push_back(line.substr(line.find(" rp1210-1 ") + 10));
        }
        EXPECT_EQ(printed, c.printed);
    }
}

// Ctrl-C, and a reader of the output that goes away (velkor-dump | head -1): each ends the dump with
// status 0 after a disconnect, which tells the cable to go idle (mode 0).
TEST_F(ToolTest, DumpStopsCleanlyOnCtrlCAndWhenItsReaderGoes) {
    start();
    for (const bool ctrlC : {true, false}) {
        SCOPED_TRACE(ctrlC ? "Ctrl-C" : "reader gone");
        auto process = dump({});
        ASSERT_TRUE(process->waitFor(LISTENING, true, DEADLINE));
        cable->sendFrame(0, canPayload(0x18FEF100, {1}));
        ASSERT_TRUE(process->waitFor("18FEF100#01FFFFFFFFFFFFFF\n", false, DEADLINE));
        const std::size_t before = cable->frameCount();
        if (ctrlC) {
            process->signal(SIGINT);
        } else {
            process->closeOutput();
            cable->sendFrame(0, canPayload(0x18FEF100, {2})); // its line finds no reader
        }
        const Finished end = process->finish(DEADLINE);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        EXPECT_TRUE(cable->waitForFrame(
            [](const cablesim::ReceivedFrame& f) {
                return f.type == 31 && f.payload == Bytes{0, 0};
            },
            2000ms, before));
    }
}

// The message a user writes, and the frame the cable must receive for it.
TEST_F(ToolTest, SendPutsTheExactFrameOnTheWire) {
    start();
    struct Case {
        std::vector<std::string> arguments;
        std::uint8_t type;
        Bytes payload;
    };
    const Case cases[] = {
        {{"18FEF100#010203"}, 0, {0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{"18EA2100#00EE00"}, 0, {0xC7, 0x5A, 0x21, 0x00, 3, 0x00, 0xEE, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{"1CECFF00#1122334455667788"},
         0,
         {0xE7, 0x78, 0xFF, 0x00, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {{"-p", "CAN", "18FEF100#AA"},
         0,
         {0xC7, 0xFA, 0xF1, 0x00, 1, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{"-p", "J1708", "80", "54", "10"}, 1, {0x80, 0x54, 0x10, 0x1C}},
        {{"-p", "J1708", "-P", "3", "805410"}, 1, {0x80, 0x54, 0x10, 0x1C}},
        {{"-p", "ALDL", "F0 56 F4"}, 2, {0xF0, 0x56, 0xF4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const std::size_t from = cable->frameCount();
        const Finished end = send(c.arguments);
        ASSERT_EQ(end.exitCode, 0) << end.err;
        EXPECT_TRUE(end.out.empty()) << end.out;
        // A blocking send returns once the frame is written: it is at the cable by now or very soon.
        EXPECT_TRUE(cable->waitForFrame(
            [&](const cablesim::ReceivedFrame& f) { return f.type == c.type && f.payload == c.payload; },
            2000ms, from))
            << "not on the wire";
    }
}

TEST_F(ToolTest, SendPrintsTheEchoWhenAsked) {
    start();
    struct Case {
        std::vector<std::string> arguments;
        std::string echo;
    };
    const Case cases[] = {
        // As velkor-dump prints the frame from the bus: J1939 carries eight data bytes, padded with FF.
        {{"-e", "18FEF100#010203"}, " rp1210-1 18FEF100#010203FFFFFFFFFF\n"},
        // A transport (a BAM to FF) whole, in velkor-dump -m's form.
        {{"-e", "18EFFFF9#0102030405060708090A"}, " rp1210-1 0EF00 6 F9 FF #0102030405060708090A\n"},
        {{"-e", "-p", "CAN", "18FEF100#AA"}, " rp1210-1 18FEF100#AA\n"},
        {{"-e", "-p", "J1708", "80 54 10"}, " rp1210-1 80 54 10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const Finished end = send(c.arguments);
        EXPECT_EQ(end.exitCode, 0) << end.err;
        EXPECT_EQ(end.out.rfind("(", 0), 0u) << end.out;
        EXPECT_NE(end.out.find(c.echo), std::string::npos) << end.out;
    }
}

// velkor-send beside a running velkor-dump on one cable, each process a client of the cable server:
// every send ends with status 0 as soon as its frame is out, the dump prints each frame it sent (and
// the bus's own between them) in order, then ends with status 0 once it has its count.
TEST_F(ToolTest, DumpPrintsWhatASendBesideItSends) {
    start();
    auto listener = dump({"-n", "3"});
    ASSERT_TRUE(listener->waitFor(LISTENING, true, DEADLINE));
    const Finished first = send({"18FEF100#010203"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(listener->waitFor("18FEF100#010203FFFFFFFFFF\n", false, DEADLINE));
    cable->sendFrame(0, canPayload(0x0CF00400, {0xF8, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0xFF, 0xFE}));
    ASSERT_TRUE(listener->waitFor("0CF00400#F8FEFEFEFE00FFFE\n", false, DEADLINE));
    const Finished second = send({"18FEF221#AA"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const Finished dumped = listener->finish(DEADLINE);
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    std::vector<std::string> printed;
    for (const std::string& line : linesOf(dumped.out)) {
        ASSERT_NE(line.find(") rp1210-1 "), std::string::npos) << line;
        printed.push_back(line.substr(line.find(" rp1210-1 ") + 10));
    }
    EXPECT_EQ(printed, (std::vector<std::string>{"18FEF100#010203FFFFFFFFFF", "0CF00400#F8FEFEFEFE00FFFE",
                                                 "18FEF221#AAFFFFFFFFFFFFFF"}));
}

// The frame the simulated UDS ECU gets from a tester F1: a single frame of p_request, padded.
cablesim::CanFrame requestFrame(Bytes p_request) {
    p_request.insert(p_request.begin(), static_cast<std::uint8_t>(p_request.size()));
    p_request.resize(8, 0xCC);
    return {cablesim::UdsEcu::REQUEST_ID, p_request};
}

// A dump and a send run at once on one cable, each process a client of the cable server: velkor-send
// asks ReadDataByIdentifier F190 and ends once its request is confirmed, and the dump beside it prints
// the request (another client's message, as the bus carries it), then the answer whole. The dump's
// library answered the ECU's first frame through the dump's default flow-control entry (the ECU sends
// its consecutive frames only after that flow control): the first frame's indication, then the VIN.
TEST_F(ToolTest, DumpPrintsTheUdsEcusMultiFrameAnswerToASendBesideIt) {
    start();
    auto& ecu = cable->addModule(std::make_unique<cablesim::UdsEcu>());
    auto listener = dump({"-p", "ISO15765", "-n", "3"});
    ASSERT_TRUE(listener->waitFor(LISTENING, true, DEADLINE));
    ASSERT_TRUE(cable->waitForLinkMode(2, DEADLINE));
    const Finished asked = send({"-p", "ISO15765", "18DA00F1#22F190"});
    ASSERT_EQ(asked.exitCode, 0) << asked.err;
    const Finished dumped = listener->finish(DEADLINE);
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    const std::vector<std::string> lines = linesOf(dumped.out);
    ASSERT_EQ(lines.size(), 3u) << dumped.out;
    const std::string vin(cablesim::EngineEcu::VIN);
    EXPECT_NE(lines[0].find(" rp1210-1 18DA00F1#22F190"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" rp1210-1 18DAF100 first frame, " + std::to_string(3 + vin.size()) + " bytes coming"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(" rp1210-1 18DAF100#62F190" + hex(Bytes(vin.begin(), vin.end()))), std::string::npos)
        << lines[2];
    EXPECT_EQ(ecu.flowControls().size(), 1u);
}

// A dump whose flow-control table names another ECU does not answer this one's first frame: nothing of
// the VIN reaches it, while a single-frame answer (TesterPresent's) still does, and the filter holds
// back what it does not pass. The requests come from another tester on the bus (handed to the ECU as
// the bus would), so that no client but the dump's is on the cable.
TEST_F(ToolTest, DumpsFlowEntriesAndFiltersDecideWhatComes) {
    start();
    auto& ecu = cable->addModule(std::make_unique<cablesim::UdsEcu>());
    auto listener = dump({"-p", "ISO15765", "-n", "1", "--flow", "18DAF117,18DA17F1,0,0", "18DAF100:1FFFFFFF"});
    ASSERT_TRUE(listener->waitFor(LISTENING, true, DEADLINE));
    ASSERT_TRUE(cable->waitForLinkMode(2, DEADLINE));
    cable->sendFrame(0, canPayload(0x18DAF117, {0x02, 0x7E, 0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
    ecu.hostFrame(requestFrame({0x22, 0xF1, 0x90}), cablesim::UdsEcu::Clock::now());
    ecu.hostFrame(requestFrame({0x3E, 0x00}), cablesim::UdsEcu::Clock::now());
    const Finished dumped = listener->finish(DEADLINE);
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    const std::vector<std::string> lines = linesOf(dumped.out);
    ASSERT_EQ(lines.size(), 1u) << dumped.out;
    EXPECT_NE(lines[0].find(" rp1210-1 18DAF100#7E00"), std::string::npos) << lines[0];
    EXPECT_TRUE(ecu.flowControls().empty());
}

// A first frame whose consecutive frames never come: the dump prints the first frame's indication, then
// the failed reception with its reason once N_Cr has passed.
TEST_F(ToolTest, DumpSaysWhyAReceptionFailed) {
    start();
    auto listener = dump({"-p", "ISO15765", "-n", "2"});
    ASSERT_TRUE(listener->waitFor(LISTENING, true, DEADLINE));
    ASSERT_TRUE(cable->waitForLinkMode(2, DEADLINE));
    cable->sendFrame(0, canPayload(cablesim::UdsEcu::RESPONSE_ID, {0x10, 0x14, 0x62, 0xF1, 0x90, 0x31, 0x56, 0x4B}));
    const Finished dumped = listener->finish(DEADLINE);
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    const std::vector<std::string> lines = linesOf(dumped.out);
    ASSERT_EQ(lines.size(), 2u) << dumped.out;
    EXPECT_NE(lines[0].find(" rp1210-1 18DAF100 first frame, 20 bytes coming"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" rp1210-1 18DAF100 receive failed N_TIMEOUT_Cr"), std::string::npos) << lines[1];
}

// velkor-send's messages as the library segments them: a single frame, and a segmented one the ECU
// takes (its flow controls come from the reverse of the normal fixed address); each confirmed N_OK.
// A segmented message to an address nobody answers fails with N_TIMEOUT_Bs, which velkor-send says.
TEST_F(ToolTest, SendPutsTheIso15765MessageOnTheWireAndWaitsForItsConfirmation) {
    start();
    cable->addModule(std::make_unique<cablesim::UdsEcu>());
    const std::size_t from = cable->frameCount();
    const Finished read = send({"-p", "ISO15765", "-e", "18DA00F1#22F190"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_NE(read.out.find(" rp1210-1 18DA00F1 sent N_OK\n"), std::string::npos) << read.out;
    EXPECT_TRUE(cable->waitForFrame(
        [](const cablesim::ReceivedFrame& f) {
            return f.type == 0 && f.payload == requestFrame({0x22, 0xF1, 0x90}).toPayload();
        },
        2000ms, from))
        << "not on the wire";

    // Nine bytes: a first frame, the ECU's flow control (N_OK says it came), one consecutive frame.
    const std::size_t before = cable->frameCount();
    const Finished written = send({"-p", "ISO15765", "18DA00F1#2EF19031564B374134"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(written.out.empty()) << written.out;
    const auto onWire = [this](const Bytes& p_data, std::size_t p_from) {
        const Bytes payload = canPayload(cablesim::UdsEcu::REQUEST_ID, p_data);
        return cable->waitForFrame(
            [&payload](const cablesim::ReceivedFrame& p_frame) {
                return p_frame.type == 0 && p_frame.payload == payload;
            },
            2000ms, p_from);
    };
    const auto first = onWire({0x10, 0x09, 0x2E, 0xF1, 0x90, 0x31, 0x56, 0x4B}, before);
    const auto consecutive = onWire({0x21, 0x37, 0x41, 0x34, 0xCC, 0xCC, 0xCC, 0xCC}, before);
    ASSERT_TRUE(first) << "no first frame";
    ASSERT_TRUE(consecutive) << "no consecutive frame";
    EXPECT_LE(first->time, consecutive->time);

    const Finished unanswered = send({"-p", "ISO15765", "-e", "18DA05F1#0102030405060708090A"});
    EXPECT_EQ(unanswered.exitCode, 1);
    EXPECT_NE(unanswered.out.find(" rp1210-1 18DA05F1 not sent N_TIMEOUT_Bs\n"), std::string::npos) << unanswered.out;
    EXPECT_NE(unanswered.err.find("the message was not sent: N_TIMEOUT_Bs"), std::string::npos) << unanswered.err;
}

// Mistakes a user makes, and what the tools say.
TEST_F(ToolTest, ClearMessagesForWhatGoesWrong) {
    start();
    const std::string notALibrary = config.path() + "/VelkorRP.ini";
    // What the configuration offers, said for an unknown device or protocol.
    const std::string protocols = "J1939, CAN, P2, P4, J1708, ALDL, ATAHS, TESTATAHS, ISO15765, P11";
    const std::string offered = config.path() + "/VelkorRP.ini offers device 1 (" + cable->portPath() +
                                "): " + protocols + "; device 2 (/nonexistent/velkor-port): " + protocols +
                                "; device 3 (" + cable->portPath() + "): " + protocols + ")";
    struct Case {
        const char* tool;
        std::vector<std::string> arguments;
        int exitCode;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {VELKOR_DUMP_PATH, {"-l", "/nonexistent/libRP.so"}, 1, {"/nonexistent/libRP.so does not exist"}},
        {VELKOR_SEND_PATH, {"-l", notALibrary, "18FEF100#01"}, 1, {"could not be loaded"}},
        {VELKOR_SEND_PATH, {"18FEF10#01"}, 2, {"malformed frame 18FEF10#01"}},
        {VELKOR_SEND_PATH, {"-p", "J1708", "80 5"}, 2, {"malformed message 80 5"}},
        {VELKOR_SEND_PATH, {"-p", "J1939", "123#11"}, 2, {"J1939 identifiers have 29 bits"}},
        {VELKOR_SEND_PATH, {}, 2, {"no message given"}},
        {VELKOR_DUMP_PATH, {"-p", "CAN", "18FEF100"}, 2, {"malformed filter 18FEF100"}},
        {VELKOR_DUMP_PATH, {"-p", "J1708", "800"}, 2, {"malformed MID 800"}},
        {VELKOR_DUMP_PATH, {"-n", "0"}, 2, {"the count must be a number"}},
        {VELKOR_DUMP_PATH, {"-p", "CAN", "-m"}, 2, {"-m is for J1939 only"}},
        {VELKOR_DUMP_PATH, {"-p", "CAN", "--flow", "18DAF100,18DA00F1"}, 2, {"--flow is for ISO15765 only"}},
        {VELKOR_DUMP_PATH, {"-p", "ISO15765", "--flow", "18DAF100"}, 2, {"malformed flow entry 18DAF100"}},
        {VELKOR_SEND_PATH, {"-p", "ISO15765", "7E0#22F190"}, 2, {"malformed ISO15765 message 7E0#22F190"}},
        {VELKOR_SEND_PATH,
         {"-p", "ISO15765", "18DA00F1#" + std::string(2 * 4096, 'A')},
         2,
         {"malformed ISO15765 message 18DA00F1#AAAA"}},
        {VELKOR_SEND_PATH, {"-p", "CAN", "18FEF100#010203040506070809"}, 2, {"too long: 9 bytes, at most 8"}},
        {VELKOR_SEND_PATH, {"18EF00F9#" + std::string(2 * 1786, 'A')}, 2, {"too long: 1786 bytes, at most 1785"}},
        {VELKOR_SEND_PATH, {"18EF00F9#" + std::string(2 * 1785, 'A') + "G"}, 2, {"malformed frame 18EF00F9#AAAA"}},
        {VELKOR_DUMP_PATH, {"-r", "lots"}, 2, {"the receive queue must be a number of bytes: lots"}},
        {VELKOR_DUMP_PATH, {"--frobnicate"}, 2, {"unknown or incomplete option --frobnicate"}},
        {VELKOR_DUMP_PATH,
         {"-p", "NOPE"},
         1,
         {"RP1210_ClientConnect(device 1, NOPE) answered 136 An invalid protocol was given.", offered}},
        {VELKOR_SEND_PATH,
         {"-d", "2", "18FEF100#01"},
         1,
         {"answered 194 Could not open the desired COM port.",
          "/nonexistent/velkor-port: No such file or directory",
          "\n  Could not open /nonexistent/velkor-port: No such file or directory. (sub-error 2)\n"}},
        {VELKOR_SEND_PATH,
         {"-d", "7", "18FEF100#01"},
         1,
         {"answered 134 An invalid device Id was given.", offered}},
        // The cable's CAN framing carries 29-bit identifiers only: the library refuses the message.
        {VELKOR_SEND_PATH,
         {"-p", "CAN", "123#11"},
         1,
         {"RP1210_SendMessage answered 141 The given message was too long."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{c.tool};
        if (c.arguments.empty() || c.arguments[0] != "-l") {
            arguments.insert(arguments.end(), {"-l", VELKORRP_LIBRARY_PATH});
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.said.front());
        const Finished end = tooltest::run(arguments, environment(), DEADLINE);
        EXPECT_EQ(end.exitCode, c.exitCode) << end.err;
        for (const std::string& text : c.said) {
            EXPECT_NE(end.err.find(text), std::string::npos) << end.err;
        }
        EXPECT_LT(end.err.size(), 1000u) << "a long message is not repeated whole";
    }
    // Without a configuration, or with one that lacks a key, the library answers 128; the tool names
    // the file it read and what the library misses there.
    e2e::ConfigDir empty;
    e2e::ConfigDir incomplete;
    std::string ini = e2e::cableIni(cable->portPath(), cable->portPath());
    ini.replace(ini.find("DeviceParams="), std::string("DeviceParams=").size(), "DeviceParameters=");
    ini.replace(ini.find("ProtocolString=CAN"), std::string("ProtocolString=CAN").size(), "ProtocolString=");
    incomplete.writeIni(ini);
    const std::pair<const e2e::ConfigDir*, std::string> configurations[] = {
        {&empty, "/VelkorRP.ini, which cannot be read"},
        {&incomplete, "/VelkorRP.ini, which lacks [DeviceInformation1] DeviceParams, [ProtocolInformation1] "
                      "ProtocolString)"},
    };
    for (const auto& [folder, said] : configurations) {
        const Finished end =
            tooltest::run(command(VELKOR_DUMP_PATH, {}), {{"VELKORRP_CONFIG_DIR", folder->path()}}, DEADLINE);
        EXPECT_EQ(end.exitCode, 1);
        EXPECT_NE(end.err.find("answered 128 The DLL is not initialized."), std::string::npos) << end.err;
        EXPECT_NE(end.err.find("it read " + folder->path() + said), std::string::npos) << end.err;
    }
}

// --info connects as a dump would, prints the versions and the status of the bus it connected to
// (active, one client: this one; no traffic was sent), and disconnects with 0.
TEST_F(ToolTest, InfoPrintsTheVersionsAndTheHardwareStatusOfTheConnectedBus) {
    start();
    // The version report: the hardware's number, then the firmware's four.
    cable->setVersion({7, 2, 3, 4, 5});
    const std::string firmware = "2.3.4.5";
    const std::string idle = ": active no, traffic in the last second no, clients 0";
    const std::string connected = ": active yes, traffic in the last second no, clients 1";
    const std::string buses[] = {"J1939", "J1708", "CAN", "ALDL"};
    for (const std::string protocol : {"J1939", "J1708", "CAN"}) {
        SCOPED_TRACE(protocol);
        const Finished end = tooltest::run(command(VELKOR_DUMP_PATH, {"-p", protocol, "--info"}),
                                           environment(), DEADLINE);
        ASSERT_EQ(end.exitCode, 0) << end.err;
        std::vector<std::string> expected = {
            "RP1210_ReadVersion: library 1.8, API 2.0",
            "RP1210_ReadDetailedVersion: API 2.0, library 1.8.0.0, firmware " + firmware,
            "device: located and answering yes, clients 1",
        };
        for (const std::string& bus : buses) {
            expected.push_back(bus + (bus == protocol ? connected : idle));
        }
        EXPECT_EQ(linesOf(end.out), expected);
    }
}

// A library of RP1210A's eight functions loads; --info prints what they give and says the library
// lacks RP1210_ReadDetailedVersion.
TEST_F(ToolTest, InfoWithALibraryOfTheEightEarlierFunctionsSaysWhatItLacks) {
    start();
    const Finished end =
        tooltest::run({VELKOR_DUMP_PATH, "-l", EIGHT_FUNCTION_LIBRARY_PATH, "--info"}, environment(), DEADLINE);
    ASSERT_EQ(end.exitCode, 0) << end.err;
    const std::string idle = ": active no, traffic in the last second no, clients 0";
    const std::vector<std::string> expected = {
        "RP1210_ReadVersion: library 3.1, API 1.0",
        std::string("RP1210_ReadDetailedVersion: not in ") + EIGHT_FUNCTION_LIBRARY_PATH,
        "device: located and answering yes, clients 1",
        "J1939" + idle,
        "J1708" + idle,
        "CAN" + idle,
        "ALDL" + idle,
    };
    EXPECT_EQ(linesOf(end.out), expected);
}

// Without -l the tools load the library built beside them, not one of that name in the folder they
// start in (here RP1210A's eight-function library, which --info would name as library 3.1), whatever
// LD_LIBRARY_PATH said. A copy of the tool with no library beside it looks where the system keeps
// libraries, and still not in the current folder.
TEST_F(ToolTest, WithoutALibraryNamedTheToolsLoadTheOneBuiltBesideThemNotOneInTheCurrentFolder) {
    start();
    e2e::ConfigDir folder;
    std::filesystem::copy_file(EIGHT_FUNCTION_LIBRARY_PATH, folder.path() + "/libVelkorRP.so");
    std::map<std::string, std::string> plain = environment();
    plain["LD_LIBRARY_PATH"] = "";

    const Finished info = tooltest::run({VELKOR_DUMP_PATH, "--info"}, plain, DEADLINE, folder.path());
    ASSERT_EQ(info.exitCode, 0) << info.err;
    ASSERT_FALSE(linesOf(info.out).empty());
    EXPECT_EQ(linesOf(info.out)[0], "RP1210_ReadVersion: library 1.8, API 2.0");

    // velkor-send's frame reaches the cable: the stand-in library would send nothing.
    const Finished sent = tooltest::run({VELKOR_SEND_PATH, "18FEF100#010203"}, plain, DEADLINE, folder.path());
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    const Bytes payload{0xC7, 0xFA, 0xF1, 0x00, 3, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(cable->waitForFrame([&](const cablesim::ReceivedFrame& p_f) { return p_f.payload == payload; }, 2000ms))
        << "not on the wire";

    e2e::ConfigDir elsewhere;
    const std::string copy = elsewhere.path() + "/velkor-dump";
    std::filesystem::copy_file(VELKOR_DUMP_PATH, copy);
    const Finished alone = tooltest::run({copy, "--info"}, plain, DEADLINE, folder.path());
    EXPECT_EQ(alone.out.find("library 3.1"), std::string::npos) << "loaded from the current folder: " << alone.out;
    if (alone.exitCode != 0) {
        EXPECT_NE(alone.err.find("libVelkorRP.so was not found"), std::string::npos) << alone.err;
    }
}

// A port the user may not open: the library answers 194, the tool names the system's reason and the fix.
TEST_F(ToolTest, PortThatMayNotBeOpenedIsNamedWithTheReason) {
    e2e::ConfigDir ports;
    const std::string port = ports.path() + "/ttyUSB0";
    std::ofstream(port).put('\0');
    config.writeIni(e2e::cableIni(port, port));
    std::vector<std::string> arguments = command(VELKOR_DUMP_PATH, {});
    if (geteuid() == 0) {
        // Root opens any file: run the tool as the user nobody, who may read the library and the
        // configuration but not the port.
        ASSERT_EQ(chmod(port.c_str(), 0600), 0);
        ASSERT_EQ(chmod(config.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod((config.path() + "/VelkorRP.ini").c_str(), 0644), 0);
        ASSERT_EQ(chmod(ports.path().c_str(), 0755), 0);
        arguments.insert(arguments.begin(),
                         {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    } else {
        ASSERT_EQ(chmod(port.c_str(), 0), 0);
    }
    const Finished end = tooltest::run(arguments, environment(), DEADLINE);
    EXPECT_EQ(end.exitCode, 1) << end.err;
    EXPECT_NE(end.err.find("answered 194 Could not open the desired COM port."), std::string::npos)
        << end.err;
    EXPECT_NE(end.err.find(port + ": Permission denied"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("sudo adduser $USER dialout"), std::string::npos) << end.err;
}

} // namespace
