#include "adapter/pipeline/DebugLog.h"

#include "VelkorRP.h"
#include "adapter/client/ClientTable.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/framers/CableIdentifier.h"
#include "adapter/networks/J1939Network.h"
#include "adapter/pipeline/FrameType.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkorrp::ClientTable;
using velkorrp::DebugLog;
using velkorrp::g_debugLog;

// A folder of its own for each test, removed with everything in it; the log is stopped first.
class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() /
                   ("velkor-debuglog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        g_debugLog.stop();
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    std::string path(const char* p_name) const { return (m_folder / p_name).string(); }
    static std::string contents(const std::string& p_path) {
        std::ifstream in(p_path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_folder;
};

std::unique_ptr<const velkorrp::VendorInformation> oneCable() {
    return velkorrp::VendorInformation::read(platform::IniFile::fromText(
        "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1000\nDevices="
        "1\nProtocols=0\n"
        "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=COM1\n"
        "[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1\n"));
}

// A client that answers every call at once: commands with 0, or 144 for command 99.
class QuietClient : public velkorrp::Client {
public:
    QuietClient(const velkorrp::DeviceInformation& p_device, const velkorrp::ProtocolInformation& p_protocol,
                void* p_window, std::int32_t p_tx, std::int32_t p_rx, bool p_packetizing)
        : Client(p_device, p_protocol, p_window, p_tx, p_rx, p_packetizing) {}
    std::int16_t close() override { return 0; }
    std::int16_t send(const std::uint8_t*, std::int16_t, std::int16_t, std::int16_t) override { return 0; }
    std::int16_t read(std::uint8_t* p_buffer, std::int16_t, std::int16_t) override {
        p_buffer[0] = 0xab;
        return 1;
    }
    std::int16_t command(std::int16_t p_number, std::uint8_t*, std::int16_t) override {
        if (p_number == 99) {
            throw velkorrp::AdapterError{ERR_INVALID_COMMAND, "bad data"};
        }
        return 0;
    }
};

ClientTable::ClientFactory quietClients() {
    return [](const std::shared_ptr<velkorrp::Cable>& p_cable,
              const velkorrp::ProtocolInformation& p_protocol, void* p_window, std::int32_t p_tx,
              std::int32_t p_rx, bool p_packetizing) -> std::shared_ptr<velkorrp::Client> {
        return std::make_shared<QuietClient>(p_cable->deviceInformation(), p_protocol, p_window, p_tx, p_rx,
                                             p_packetizing);
    };
}

// One host's session: what each level writes of it.
TEST_F(DebugLogTest, EachLevelAddsItsCallsToTheOneBefore) {
    struct Line {
        const char* text;
        std::int32_t level; // the lowest level that logs it
    };
    const Line lines[] = {
        {"\t-\tRP1210_ClientConnect(device 1, \"J1939:Baud=500\", tx 0, rx 0, packetizing 0) = 136: The "
         "cable runs "
         "J1939 at 250 kbit/s only",
         DebugLog::CONNECTIONS},
        {"\tclient 0\tRP1210_ClientConnect(device 1, \"J1939\", tx 0, rx 0, packetizing 1) = 0",
         DebugLog::CONNECTIONS},
        {"\tclient 0\tRP1210_SendCommand(99, 2 bytes: 01 02) = 144", DebugLog::CONNECTIONS},
        {"\tclient 0\tRP1210_SendCommand(3, 0 bytes) = 0", DebugLog::COMMANDS},
        {"\tclient 0\tRP1210_SendMessage(3 bytes: 00 ef 00, notify 0, block 1) = 0", DebugLog::SENDS},
        {"\tclient 0\tRP1210_ReadMessage(buffer 64, block 0) = 1: 1 byte: ab", DebugLog::READS},
        {"\tclient 0\tRP1210_ClientDisconnect() = 0", DebugLog::CONNECTIONS},
        {"\tclient 5\tRP1210_SendMessage(3 bytes: 00 ef 00, notify 0, block 0) = 129", DebugLog::CONNECTIONS},
    };
    for (std::int32_t level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        const std::string log = path(("level" + std::to_string(level) + ".log").c_str());
        EXPECT_EQ(g_debugLog.start(level, log, false, 1u << 20), level > 0);
        {
            ClientTable table(oneCable(), quietClients());
            std::uint8_t command[2] = {1, 2};
            std::uint8_t message[3] = {0x00, 0xef, 0x00};
            std::uint8_t buffer[64] = {};
            EXPECT_EQ(table.connect(nullptr, 1, "J1939:Baud=500", 0, 0, 0), ERR_INVALID_PROTOCOL);
            ASSERT_EQ(table.connect(nullptr, 1, "J1939", 0, 0, 1), 0);
            EXPECT_EQ(table.sendCommand(99, 0, command, 2), ERR_INVALID_COMMAND);
            EXPECT_EQ(table.sendCommand(3, 0, command, 0), 0);
            EXPECT_EQ(table.sendMessage(0, message, 3, 0, 1), 0);
            EXPECT_EQ(table.readMessage(0, buffer, 64, 0), 1);
            EXPECT_EQ(table.disconnect(0), 0);
            EXPECT_EQ(table.sendMessage(5, message, 3, 0, 0), ERR_INVALID_CLIENT_ID);
        }
        g_debugLog.stop();
        if (level == 0) {
            EXPECT_FALSE(fs::exists(log));
            continue;
        }
        const std::string written = contents(log);
        for (const Line& line : lines) {
            EXPECT_EQ(written.find(line.text) != std::string::npos, line.level <= level) << line.text << "\n"
                                                                                         << written;
        }
        // Each line starts with its time: 2026-12-19T18:40:01.123Z.
        std::istringstream each(written);
        for (std::string text; std::getline(each, text);) {
            EXPECT_EQ(text.size() > 25 && text[4] == '-' && text[10] == 'T' && text[23] == 'Z' &&
                          text[24] == '\t',
                      true)
                << text;
        }
    }
}

// The J1939 network's events of a cable at level 1 under its device's name: a claim won, the same
// address lost to a lower NAME, a transport its receiver aborts and one the library aborts when no
// answer comes (T3). Level 0 writes none of it.
TEST_F(DebugLogTest, TheJ1939NetworkLogsTransportAbortsWithTheirReasonsAndClaimsWonAndLost) {
    using Clock = velkorrp::Network::Clock;
    const auto busPayload = [](std::uint32_t p_identifier, const std::vector<std::uint8_t>& p_data) {
        std::vector<std::uint8_t> payload;
        EXPECT_TRUE(velkorrp::writeCablePayload(p_identifier, p_data, payload));
        return payload;
    };
    // An RTS/CTS message of 20 bytes of proprietary A (PGN EF00) from 0x81 to p_to.
    const auto transport = [](std::uint8_t p_to) {
        std::vector<std::uint8_t> message{0x00, 0xEF, 0x00, 6, 0x81, p_to};
        message.resize(6 + 20, 0x5A);
        return std::make_unique<velkorrp::Message>(velkorrp::CABLE_FRAME, message);
    };
    const char* const lines[] = {
        "\tdevice 1\tJ1939 address 128 claimed",
        "\tdevice 1\tJ1939 address 128 lost to a lower NAME",
        "\tdevice 1\tJ1939 transport aborted by its receiver: PGN EF00 from 129 to 16, reason 1 (the "
        "receiver is "
        "in another session already)",
        "\tdevice 1\tJ1939 transport abort sent: PGN EF00 from 129 to 17, reason 3 (a timeout occurred)",
    };
    for (const std::int32_t level : {0, 1}) {
        SCOPED_TRACE(level);
        const std::string log = path(("network" + std::to_string(level) + ".log").c_str());
        EXPECT_EQ(g_debugLog.start(level, log, false, 1u << 20), level > 0);
        {
            velkorrp::QueueSignal writer;
            velkorrp::J1939Network network(writer);
            network.nameForLog("device 1");
            network.join(1, true);
            // Address 128 with NAME 0x10, in the background; won once CLAIM_WAIT passed uncontested.
            std::uint8_t claim[10] = {128, 0x10, 0, 0, 0, 0, 0, 0, 0, 2};
            ASSERT_EQ(network.command(1, RP1210_Protect_J1939_Address, claim, sizeof claim, true), 0);
            const Clock::time_point start = Clock::now();
            static_cast<void>(network.tick(start + 1s));
            ASSERT_EQ(network.claimState(1, 128), velkorrp::J1939Network::ClaimState::Claimed);
            // Another node claims 128 with NAME 0x01.
            static_cast<void>(
                network.fromBus(busPayload(0x18EEFF80, {0x01, 0, 0, 0, 0, 0, 0, 0}), start + 1100ms));
            ASSERT_EQ(network.claimState(1, 128), velkorrp::J1939Network::ClaimState::Lost);

            std::unique_ptr<velkorrp::Message> toSixteen = transport(0x10);
            std::unique_ptr<velkorrp::Message> toSeventeen = transport(0x11);
            ASSERT_TRUE(network.startTransfer(1, toSixteen, start + 1200ms));
            ASSERT_TRUE(network.startTransfer(1, toSeventeen, start + 1200ms));
            // 0x10 answers the RTS with an abort, reason 1; 0x11 never answers.
            static_cast<void>(network.fromBus(
                busPayload(0x1CEC8110, {0xFF, 1, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00}), start + 1300ms));
            const velkorrp::Network::Ticked ticked = network.tick(start + 1200ms + 2s);
            EXPECT_EQ(ticked.ended.size(), 2u) << "both transfers ended";
        }
        g_debugLog.stop();
        if (level == 0) {
            EXPECT_FALSE(fs::exists(log));
            continue;
        }
        const std::string written = contents(log);
        for (const char* line : lines) {
            EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
        }
    }
}

TEST_F(DebugLogTest, TheFileNeverGrowsPastItsSize) {
    const std::string log = path("bounded.log");
    constexpr std::uint64_t SIZE = 2048;
    ASSERT_TRUE(g_debugLog.start(DebugLog::READS, log, false, SIZE));
    bool restarted = false;
    for (int i = 0; i < 300; ++i) {
        g_debugLog.write("client 1", "line " + std::to_string(i) + std::string(40, 'x'));
        const std::uint64_t size = fs::file_size(log);
        ASSERT_LE(size, SIZE) << i;
        restarted = restarted || size < 100;
    }
    // A line longer than the whole file is cut to fit.
    g_debugLog.write("client 1", std::string(DebugLog::MAX_LINE + 500, 'y'));
    EXPECT_LE(fs::file_size(log), SIZE);
    g_debugLog.write("client 1", "the last line");
    g_debugLog.stop();
    const std::string written = contents(log);
    EXPECT_TRUE(restarted);
    EXPECT_NE(written.find("the log reached DebugFileSize and started again"), std::string::npos);
    EXPECT_NE(written.find("the last line"), std::string::npos);
    EXPECT_LE(written.size(), SIZE);
}

TEST_F(DebugLogTest, ModeZeroStartsANewLogAndModeOneGoesOn) {
    const std::string log = path("modes.log");
    std::ofstream(log, std::ios::binary) << "from before\n";
    ASSERT_TRUE(g_debugLog.start(DebugLog::CONNECTIONS, log, true, 1u << 20));
    g_debugLog.write("-", "appended");
    g_debugLog.stop();
    EXPECT_EQ(contents(log).rfind("from before\n", 0), 0u);
    EXPECT_NE(contents(log).find("appended"), std::string::npos);

    ASSERT_TRUE(g_debugLog.start(DebugLog::CONNECTIONS, log, false, 1u << 20));
    g_debugLog.write("-", "fresh");
    g_debugLog.stop();
    EXPECT_EQ(contents(log).find("from before"), std::string::npos);
    EXPECT_NE(contents(log).find("fresh"), std::string::npos);
}

// A path the log must not or cannot write leaves it off, and every call answers as without it.
TEST_F(DebugLogTest, APathItCannotWriteLeavesTheLogOffAndTheCallsAlone) {
    fs::create_directories(m_folder / "folder");
    std::vector<std::string> refused = {path("missing/x.log"), path("folder"), "relative.log", ""};
#if defined(_WIN32)
    refused.push_back("C:\\NUL");
    refused.push_back(path("COM1.log"));
    refused.push_back("\\\\.\\COM1");
#else
    refused.push_back("/dev/null"); // a device, not a plain file of this user
    const std::string target = path("target.log");
    std::ofstream(target, std::ios::binary) << "keep\n";
    fs::create_symlink(target, m_folder / "link.log");
    refused.push_back(path("link.log"));
#endif
    for (const std::string& where : refused) {
        SCOPED_TRACE(where);
        EXPECT_FALSE(g_debugLog.start(DebugLog::READS, where, false, 1u << 20));
        EXPECT_FALSE(g_debugLog.on());
        ClientTable table(oneCable(), quietClients());
        std::uint8_t message[3] = {};
        ASSERT_EQ(table.connect(nullptr, 1, "J1939", 0, 0, 0), 0);
        EXPECT_EQ(table.sendMessage(0, message, 3, 0, 0), 0);
        EXPECT_EQ(table.disconnect(0), 0);
    }
#if !defined(_WIN32)
    EXPECT_EQ(contents(path("target.log")), "keep\n"); // not written through the link
#endif
}

#if !defined(_WIN32)
TEST_F(DebugLogTest, ANewLogIsReadableByItsOwnerOnly) {
    const std::string log = path("private.log");
    ASSERT_TRUE(g_debugLog.start(DebugLog::CONNECTIONS, log, false, 1u << 20));
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(DebugLogText, HostTextIsQuotedAndBounded) {
    EXPECT_EQ(velkorrp::quotedText("J1939:Baud=250"), "\"J1939:Baud=250\"");
    EXPECT_EQ(velkorrp::quotedText(nullptr), "null");
    EXPECT_EQ(velkorrp::quotedText("a\"b\\c\n\x80"), "\"a\\x22b\\x5cc\\x0a\\x80\"");
    const std::string longText(300, 'A');
    EXPECT_EQ(velkorrp::quotedText(longText.c_str()), "\"" + std::string(64, 'A') + "...\"");
    // No terminating zero within the limit: read no further.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(velkorrp::quotedText(unterminated, 64, 4), "\"abcd...\"");
    const std::uint8_t bytes[40] = {0x01, 0xff};
    EXPECT_EQ(velkorrp::bytesText(bytes, 2), "2 bytes: 01 ff");
    EXPECT_EQ(velkorrp::bytesText(bytes, 40, 2), "40 bytes: 01 ff ...");
    EXPECT_EQ(velkorrp::bytesText(nullptr, 5), "no data");
}

} // namespace
