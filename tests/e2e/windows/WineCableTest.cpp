// VelkorRP.dll through its exports against simulated cables that the Wine runner starts outside the
// test (tests/wine/run.sh): an answering cable on COM30 and a silent one on COM31.
#include "LibraryFixture.h"
#include "ReadLayout.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace {

using e2e::ConfigDir;
using e2e::Library;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The threads of this process now.
std::size_t threadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    std::size_t count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    }
    CloseHandle(snapshot);
    return count;
}

class WineCableTest : public ::testing::Test {
protected:
    // Loads the DLL with devices 1 and 2 on the given ports.
    void load(const char* p_port1, const char* p_port2) {
        m_config.writeIni(e2e::exampleIni(p_port1, p_port2));
        SetEnvironmentVariableA("VELKORRP_CONFIG_DIR", m_config.path().c_str());
        m_rp = std::make_unique<Library>();
    }
    void TearDown() override {
        m_rp.reset();
        SetEnvironmentVariableA("VELKORRP_CONFIG_DIR", nullptr);
    }

    short send(short p_client, Bytes p_message, short p_block) {
        return m_rp->sendMessage(p_client, reinterpret_cast<char*>(p_message.data()),
                                 static_cast<short>(p_message.size()), 0, p_block);
    }

    // Blocking reads of the client's messages (time stamp removed) until p_wanted accepts one. At the
    // deadline the client is disconnected, which ends the read in progress; nullopt then.
    std::optional<Bytes> readUntil(short p_client, const std::function<bool(const Bytes&)>& p_wanted,
                                   std::chrono::milliseconds p_timeout = 3000ms) {
        auto reader = std::async(std::launch::async, [&]() -> std::optional<Bytes> {
            char buffer[256];
            for (;;) {
                const short n = m_rp->readMessage(p_client, buffer, sizeof buffer, 1);
                if (n < 0) {
                    return std::nullopt;
                }
                const Bytes body = rphost::bodyOf(Bytes(buffer, buffer + n));
                if (n > 4 && p_wanted(body)) {
                    return body;
                }
            }
        });
        if (reader.wait_for(p_timeout) != std::future_status::ready) {
            m_rp->clientDisconnect(p_client);
        }
        return reader.get();
    }

    ConfigDir m_config;
    std::unique_ptr<Library> m_rp;
};

TEST_F(WineCableTest, J1708RequestVersionQueryAndDisconnectOnTheAnsweringCable) {
    load("COM30", "COM31");
    const short client = m_rp->clientConnect(nullptr, 1, "J1708", 0, 0, 0);
    ASSERT_EQ(client, 0);
    ASSERT_EQ(m_rp->sendCommand(RP1210_Set_All_Filters_States_to_Pass, client, nullptr, 0), 0);
    // Priority 3, MID 172, 128 240 128: the cable's engine module (MID 128) answers 240 128 1.
    ASSERT_EQ(send(client, {3, 172, 128, 240, 128}, 1), 0);
    const auto reply = readUntil(client, [](const Bytes& p_body) { return p_body.size() > 1 && p_body[1] == 240; });
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (Bytes{128, 240, 128, 1}));

    Bytes version{3, 0, 0, 0, 0};
    ASSERT_EQ(m_rp->sendCommand(RP1210_Generic_Driver_Command, client, reinterpret_cast<char*>(version.data()), 5),
              0);
    EXPECT_EQ(version, (Bytes{1, 2, 0, 0, 5}));

    const auto begin = Clock::now();
    EXPECT_EQ(m_rp->clientDisconnect(client), 0);
    EXPECT_LT(Clock::now() - begin, 500ms);
    EXPECT_EQ(m_rp->clientDisconnect(client), ERR_INVALID_CLIENT_ID);
}

TEST_F(WineCableTest, ASilentCableFailsTheConnectAfterThreeAttempts) {
    load("COM30", "COM31");
    for (int round = 0; round < 2; ++round) { // the failed connect left the port free
        const auto begin = Clock::now();
        EXPECT_EQ(m_rp->clientConnect(nullptr, 2, "J1939", 0, 0, 0), ERR_HARDWARE_NOT_RESPONDING);
        const auto took = Clock::now() - begin;
        EXPECT_GE(took, 2900ms);
        EXPECT_LT(took, 4500ms);
    }
}

TEST_F(WineCableTest, APortThatDoesNotExistAnswers194) {
    load("COM30", "COM39");
    EXPECT_EQ(m_rp->clientConnect(nullptr, 2, "J1939", 0, 0, 0), ERR_COM_PORT_NOT_OPENED);
    ASSERT_EQ(m_rp->clientConnect(nullptr, 1, "J1939", 0, 0, 0), 0);
    EXPECT_EQ(m_rp->clientDisconnect(0), 0);
}

// FreeLibrary with a client still connected: the unload runs under the loader lock, where no thread
// can end by itself; the link's threads park and are ended there, and the cable is told to go idle.
TEST_F(WineCableTest, UnloadingClosesAForgottenClientAndLoadingAgainServesTheCable) {
    load("COM30", "COM31");
    const std::size_t before = threadCount();
    ASSERT_EQ(m_rp->clientConnect(nullptr, 1, "J1939", 0, 0, 0), 0);
    EXPECT_GT(threadCount(), before);
    m_rp.reset(); // FreeLibrary without a disconnect
    EXPECT_EQ(threadCount(), before);
    m_rp = std::make_unique<Library>();
    EXPECT_EQ(m_rp->clientConnect(nullptr, 1, "J1939", 0, 0, 0), 0);
}

} // namespace
