// The control server of velkor-cable-sim --serve and its text protocol: what a test under Wine
// relies on to drive a cable in this (Linux) process.

#include "ControlProtocol.h"
#include "CanFrame.h"
#include "ControlServer.h"
#include "FrameAssembler.h"
#include "LinkCodec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace {

using cablesim::Bytes;
namespace control = cablesim::control;

TEST(ControlProtocol, BytesAsHexBothWaysAndWhatIsNoHex) {
    EXPECT_EQ(control::toHex({}), "-");
    EXPECT_EQ(control::toHex({0x00, 0x7F, 0x80, 0xFF}), "007f80ff");
    EXPECT_EQ(control::fromHex("007F80ff"), (Bytes{0x00, 0x7F, 0x80, 0xFF}));
    EXPECT_EQ(control::fromHex("-"), Bytes{});
    for (const char* bad : {"", "0", "0g", "00 11", "x-", "--"}) {
        EXPECT_FALSE(control::fromHex(bad).has_value()) << bad;
    }
    EXPECT_EQ(control::number("42", 0, 42), 42);
    for (const char* bad : {"43", "-1", "4x", "", " 4"}) {
        EXPECT_FALSE(control::number(bad, 0, 42).has_value()) << bad;
    }
    EXPECT_EQ(control::words("  1 send-frame\t2 0a\r"), (std::vector<std::string>{"1", "send-frame", "2", "0a"}));
}

TEST(ControlProtocol, AFrameLineReadsBackAsWritten) {
    const control::FrameLine frame{31, {0x00, 0x02}, {0xFE, 0x02, 0x00, 0x00, 0x02}, 125000};
    const std::string line = control::formatFrame(frame);
    EXPECT_EQ(line, "1f 0002 fe02000002 125000");
    const auto back = control::parseFrame(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->type, 31);
    EXPECT_EQ(back->payload, frame.payload);
    EXPECT_EQ(back->wire, frame.wire);
    EXPECT_EQ(back->micros, 125000);
    for (const char* bad : {"1f 0002 fe02000002", "1f0 0002 fe 1", "1f 0002 fe02000002 -5", "zz - - 0"}) {
        EXPECT_FALSE(control::parseFrame(bad).has_value()) << bad;
    }
}

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velkor-links-XXXXXX";
        m_folder = ::mkdtemp(pattern);
    }
    void TearDown() override {
        m_server.reset();
        EXPECT_TRUE(std::filesystem::is_empty(m_folder)) << "a cable left its link behind";
        std::filesystem::remove_all(m_folder);
    }
    std::string run(const std::string& p_line) { return m_server->execute(p_line); }
    // The host's end of a cable's port, raw and blocking; -1 when it cannot be opened.
    static int openHost(const std::string& p_port) {
        const int host = ::open(p_port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (host >= 0) {
            termios settings{};
            ::tcgetattr(host, &settings);
            ::cfmakeraw(&settings);
            ::tcsetattr(host, TCSANOW, &settings);
        }
        return host;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<cablesim::ControlServer> m_server =
        std::make_unique<cablesim::ControlServer>(std::string(), std::uint16_t{0});
};

TEST_F(ControlServerTest, CablesComeAndGoByNumberWithTheirLinksInTheFolder) {
    m_server = std::make_unique<cablesim::ControlServer>(m_folder.string(), std::uint16_t{0});
    std::filesystem::create_symlink("/dev/null", m_folder / "com40"); // a name someone else holds
    EXPECT_EQ(run("new 0 auto"), "ok 1 com41");
    EXPECT_EQ(run("new 0 auto"), "ok 2 com42");
    EXPECT_EQ(run("new 1 com10 0701020304"), "ok 3 com10");
    std::filesystem::remove(m_folder / "com40");
    EXPECT_TRUE(std::filesystem::is_symlink(m_folder / "com41"));
    EXPECT_EQ(run("1 port"), "ok " + std::filesystem::read_symlink(m_folder / "com41").string());

    // Names that would reach outside the folder, and commands that do not parse.
    const std::pair<const char*, const char*> refused[] = {
        {"new 0 ../escape", "error usage"},   {"new 0 a/b", "error usage"},
        {"new 2 com9", "error usage"},        {"new 0 com9 0102", "error a version is five bytes"},
        {"9 port", "error no cable 9"},       {"1 frobnicate", "error unknown command frobnicate"},
        {"1 send-frame 1 0g", "error bad"},   {"1 wait-link-mode 2", "error bad"},
        {"port", "error want new"},           {"", "error empty command"},
        {"1 send-frame 1", "error bad"},      {"1 send-frame 300 00", "error bad"}};
    for (const auto& [line, answer] : refused) {
        EXPECT_EQ(run(line).rfind(answer, 0), 0u) << line << " -> " << run(line);
    }

    EXPECT_EQ(run("2 unplug"), "ok");
    EXPECT_FALSE(std::filesystem::is_symlink(m_folder / "com42")); // gone with the unplug
    EXPECT_EQ(run("2 plugged"), "ok 0");
    EXPECT_EQ(run("2 replug"), "ok");
    EXPECT_EQ(run("2 plugged"), "ok 1");
    for (const char* id : {"1", "2", "3"}) {
        EXPECT_EQ(run(std::string(id) + " close"), "ok");
        EXPECT_EQ(run(std::string(id) + " port"), std::string("error no cable ") + id);
    }
}

TEST_F(ControlServerTest, FramesTheHostWroteComeBackAsLinesAndAWaitEndsWhenOneArrives) {
    ASSERT_EQ(run("new 0 -"), "ok 1 -");
    const int host = openHost(run("1 port").substr(3));
    ASSERT_GE(host, 0);

    std::thread writer([host] {
        const Bytes frame = cablesim::encodeFrame(31, {0x00, 0x02});
        EXPECT_EQ(::write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    });
    EXPECT_EQ(run("1 wait-frames 0 3000"), "ok 1"); // ends with the frame, not at the deadline
    writer.join();
    EXPECT_EQ(run("1 wait-link-mode 2 3000"), "ok 1");
    const std::string frames = run("1 frames 0");
    EXPECT_EQ(frames.substr(0, frames.find('\n')), "ok 1");
    const auto line = control::parseFrame(frames.substr(frames.find('\n') + 1));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->type, 31);
    EXPECT_EQ(line->payload, (Bytes{0x00, 0x02}));
    EXPECT_EQ(run("1 frames 1"), "ok 0");
    EXPECT_EQ(run("1 wait-frames 0 0"), "ok 1"); // a count other than the one known: at once
    EXPECT_EQ(run("1 clear-frames"), "ok");
    EXPECT_EQ(run("1 frame-count"), "ok 0");
    EXPECT_EQ(run("1 link-mode"), "ok 2");
    ::close(host);
}

TEST_F(ControlServerTest, TheEngineEcuIsAddedOnceAndDrivenByItsCommands) {
    ASSERT_EQ(run("new 0 -"), "ok 1 -");
    ASSERT_EQ(run("new 0 -"), "ok 2 -");
    EXPECT_EQ(run("2 ecu-lost"), "error no engine ECU on this cable (module ecu)");
    EXPECT_EQ(run("1 module ecu"), "ok");
    EXPECT_EQ(run("1 module ecu"), "error the cable has its engine ECU already");
    EXPECT_EQ(run("1 ecu-lost"), "ok 0");
    EXPECT_EQ(run("1 ecu-dm1 0"), "ok");
    EXPECT_EQ(run("1 ecu-contend 128"), "ok");
    EXPECT_EQ(run("1 ecu-contend 128 0000000000000005"), "ok");
    EXPECT_EQ(run("1 ecu-contend -"), "ok");
    EXPECT_EQ(run("1 ecu-answer ignore"), "ok");
    EXPECT_EQ(run("1 ecu-answer normal"), "ok");
    EXPECT_EQ(run("1 ecu-skip-packet 2"), "ok");
    EXPECT_EQ(run("1 ecu-skip-packet 0"), "ok");
    for (const char* bad : {"1 ecu-dm1 2", "1 ecu-contend 254", "1 ecu-contend 128 05", "1 ecu-answer maybe",
                            "1 ecu-skip-packet 256", "1 ecu-received x"}) {
        EXPECT_EQ(run(bad).rfind("error bad arguments for ecu-", 0), 0u) << bad;
    }
    EXPECT_EQ(run("1 frobnicate"), "error unknown command frobnicate");

    // A BAM from the host reaches the ECU whole; a request for the engine's claim afterwards is answered
    // only once the ECU has taken everything before it, so the record is complete when it comes.
    const int host = openHost(run("1 port").substr(3));
    ASSERT_GE(host, 0);
    const auto write = [host](std::uint8_t p_type, const Bytes& p_payload) {
        const Bytes frame = cablesim::encodeFrame(p_type, p_payload);
        EXPECT_EQ(::write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    };
    write(31, {0x00, 0x02});
    EXPECT_EQ(run("1 wait-link-mode 2 3000"), "ok 1");
    const auto sendCan = [&write](const cablesim::CanFrame& p_frame) { write(0, p_frame.toPayload()); };
    sendCan(cablesim::CanFrame::j1939(7, 0xEC00, 0xF9, 0xFF, {0x20, 9, 0, 2, 0xFF, 0x01, 0xFF, 0x00}));
    sendCan(cablesim::CanFrame::j1939(7, 0xEB00, 0xF9, 0xFF, {1, 1, 2, 3, 4, 5, 6, 7}));
    sendCan(cablesim::CanFrame::j1939(7, 0xEB00, 0xF9, 0xFF, {2, 8, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    sendCan(cablesim::CanFrame::j1939(6, 0xEA00, 0xF9, 0x00, {0x00, 0xEE, 0x00}));
    // The engine's Address Claimed comes twice: when the link came up, and to the request.
    cablesim::FrameAssembler assembler;
    int claims = 0;
    std::uint8_t buffer[256];
    while (claims < 2) {
        pollfd ready{host, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 3000), 1) << "no claim came back";
        const ssize_t got = ::read(host, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        for (ssize_t i = 0; i < got; ++i) {
            const auto frame = assembler.push(buffer[i]);
            const auto can = frame ? cablesim::CanFrame::fromPayload(frame->payload) : std::nullopt;
            claims += can && can->id == 0x18EEFF00 ? 1 : 0;
        }
    }
    EXPECT_EQ(run("1 ecu-received 0"), "ok 1\n0ff01 7 249 255 010203040506070809");
    EXPECT_EQ(run("1 ecu-received 1"), "ok 0");
    ::close(host);
}

// The CAN frames with this identifier that the cable writes to the host, until p_count came or 3 s
// passed. The host reads a byte at a time, so that nothing after the last frame wanted is taken.
std::vector<cablesim::CanFrame> readCan(int p_host, std::uint32_t p_id, std::size_t p_count) {
    cablesim::FrameAssembler assembler;
    std::vector<cablesim::CanFrame> found;
    std::uint8_t buffer[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (found.size() < p_count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{p_host, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        const ssize_t got = ::read(p_host, buffer, sizeof buffer);
        for (ssize_t i = 0; i < got; ++i) {
            const auto frame = assembler.push(buffer[i]);
            const auto can = frame ? cablesim::CanFrame::fromPayload(frame->payload) : std::nullopt;
            if (can && can->id == p_id) {
                found.push_back(*can);
            }
        }
    }
    return found;
}

TEST_F(ControlServerTest, TheUdsEcuIsAddedOnceDrivenByItsCommandsAndShowsWhatItTook) {
    ASSERT_EQ(run("new 0 -"), "ok 1 -");
    EXPECT_EQ(run("1 uds-flow 00 00"), "error no UDS ECU on this cable (module uds)");
    EXPECT_EQ(run("1 module uds"), "ok");
    EXPECT_EQ(run("1 module uds"), "error the cable has its UDS ECU already");
    EXPECT_EQ(run("1 module uds 01"), "ok");
    EXPECT_EQ(run("1 module uds 01"), "error the cable has a UDS ECU at 01 already");
    for (const char* bad : {"1 module uds 00", "1 module uds 1", "1 module uds 0101", "1 module uds 01 02"}) {
        EXPECT_EQ(run(bad), "error bad arguments for module") << bad;
    }
    for (const char* bad : {"1 uds-flow 8 0", "1 uds-flow 08", "1 uds-flow 0800 00", "1 uds-wait 2",
                            "1 uds-pending 2", "1 uds-pending 22 10", "1 uds-enabled x", "1 uds-received",
                            "1 uds-flow-controls -1"}) {
        EXPECT_EQ(run(bad).rfind("error bad arguments for uds-", 0), 0u) << bad;
    }
    EXPECT_EQ(run("1 uds-flow 02 14"), "ok");
    EXPECT_EQ(run("1 uds-pending 22"), "ok");
    EXPECT_EQ(run("1 uds-pending -"), "ok");

    const int host = openHost(run("1 port").substr(3));
    ASSERT_GE(host, 0);
    const auto sendCan = [host](const Bytes& p_data) {
        const Bytes frame = cablesim::encodeFrame(0, cablesim::CanFrame{0x18DA00F1, p_data}.toPayload());
        EXPECT_EQ(::write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    };
    const Bytes mode2 = cablesim::encodeFrame(31, {0x00, 0x02});
    ASSERT_EQ(::write(host, mode2.data(), mode2.size()), static_cast<ssize_t>(mode2.size()));
    ASSERT_EQ(run("1 wait-link-mode 2 3000"), "ok 1");

    // Switched off, it takes nothing: the tester present goes unanswered and unrecorded. The J1939
    // module's answer to the request after it shows that the modules have had both frames.
    EXPECT_EQ(run("1 module j1939"), "ok");
    EXPECT_EQ(run("1 uds-enabled 0"), "ok");
    sendCan({0x02, 0x3E, 0x00});
    const Bytes request = cablesim::encodeFrame(0, {0xC7, 0xFB, 0x22, 0xF9, 8, 10, 1, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(::write(host, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(readCan(host, 0x18FFF921, 1).size(), 1u);
    EXPECT_EQ(run("1 uds-received 0"), "ok 0");
    EXPECT_EQ(run("1 uds-enabled 1"), "ok");

    // The VIN: a first frame, the tester's flow control, the two consecutive frames; the flow control
    // it answers a long request with is the one set above.
    sendCan({0x03, 0x22, 0xF1, 0x90});
    const auto first = readCan(host, 0x18DAF100, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].data, (Bytes{0x10, 0x14, 0x62, 0xF1, 0x90, '1', 'V', 'K'}));
    sendCan({0x30, 0x00, 0x00});
    EXPECT_EQ(readCan(host, 0x18DAF100, 2).size(), 2u);
    // Four DIDs asked in two frames: the ECU's flow control, then the answer's first frame.
    sendCan({0x10, 0x09, 0x22, 0xF1, 0x8C, 0xF1, 0x90, 0x01});
    const auto flow = readCan(host, 0x18DAF100, 1);
    ASSERT_EQ(flow.size(), 1u);
    EXPECT_EQ(flow[0].data, (Bytes{0x30, 0x02, 0x14, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
    sendCan({0x21, 0x00, 0xF1, 0x8C, 0x00, 0x00, 0x00, 0x00}); // the length ends the message before the zeros
    const auto answer = readCan(host, 0x18DAF100, 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].data, (Bytes{0x10, 0x3E, 0x62, 0xF1, 0x8C, 'V', 'K', 'S'}));
    EXPECT_EQ(run("1 uds-received 0"), "ok 2\n22f190\n22f18cf1900100f18c");
    EXPECT_EQ(run("1 uds-received 1"), "ok 1\n22f18cf1900100f18c");
    EXPECT_EQ(run("1 uds-flow-controls 0"), "ok 1\n300000");
    ::close(host);
}

TEST_F(ControlServerTest, ServesEachConnectionLineByLineAndStopsWithAConnectionOpen) {
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::thread serving([&] { m_server->run(stop[0]); });

    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_server->port());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string two = "new 0 -\n1 link-mode\n"; // two commands in one write
    ASSERT_EQ(::send(client, two.data(), two.size(), 0), static_cast<ssize_t>(two.size()));
    std::string answers;
    char buffer[256];
    while (std::count(answers.begin(), answers.end(), '\n') < 2) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        answers.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(answers, "ok 1 -\nok 0\n");

    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    serving.join();
    m_server.reset(); // ends the open connection's thread and the cable
    EXPECT_EQ(::recv(client, buffer, sizeof buffer, 0), 0);
    ::close(client);
    ::close(stop[0]);
    ::close(stop[1]);
}

} // namespace
