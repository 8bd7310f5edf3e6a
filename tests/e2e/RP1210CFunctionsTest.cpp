// RP1210C's functions through the exports: the hardware status of a cable answering, silent,
// unplugged, with and without traffic and with several clients; the detailed version; the last
// error's sentence and sub-error for each failure that has one.

#include "CableFixture.h"
#include "Engine.h"
#include "J1939Layout.h"
#include "Markers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t STATUS_SIZE = 18;
// Byte offsets of the status layout: device, clients, then status and clients per bus.
constexpr std::size_t DEVICE = 0, CLIENTS = 1, J1939 = 2, J1708 = 4, CAN = 6, ALDL = 10, ISO15765 = 16;
constexpr std::uint8_t LOCATED = 0x01, ACTIVE = 0x01, TRAFFIC = 0x02;

// The 18 bytes with the given ones set, every other byte 0.
Bytes statusBytes(const std::vector<std::pair<std::size_t, std::uint8_t>>& p_set) {
    Bytes bytes(STATUS_SIZE, 0);
    for (const auto& [at, value] : p_set) {
        bytes[at] = value;
    }
    return bytes;
}

std::string shown(const Bytes& p_bytes) {
    std::string text;
    for (const std::uint8_t byte : p_bytes) {
        static constexpr char HEX[] = "0123456789ABCDEF";
        text += (text.empty() ? "" : " ");
        text += HEX[byte >> 4];
        text += HEX[byte & 0xF];
    }
    return text;
}

class RP1210CTest : public CableTest {
protected:
    // The status of p_client's cable, answered at once.
    Bytes status(short p_client) {
        Bytes bytes(STATUS_SIZE, 0xEE);
        EXPECT_EQ(rp->getHardwareStatus(p_client, reinterpret_cast<char*>(bytes.data()), STATUS_SIZE, 0), 0);
        return bytes;
    }

    struct Blocked {
        short result;
        Bytes bytes;
    };
    // A blocking status call on a thread of its own: it returns when the status changes.
    std::future<Blocked> blockingStatus(short p_client) {
        return std::async(std::launch::async, [this, p_client] {
            Blocked blocked{0, Bytes(STATUS_SIZE, 0xEE)};
            blocked.result = rp->getHardwareStatus(p_client, reinterpret_cast<char*>(blocked.bytes.data()),
                                                   STATUS_SIZE, 1);
            return blocked;
        });
    }

    // Blocking calls one after another, each returning at a change, until the status is p_wanted;
    // false when it is not by p_timeout.
    bool awaitStatus(short p_client, const Bytes& p_wanted, std::chrono::milliseconds p_timeout) {
        const Clock::time_point deadline = Clock::now() + p_timeout;
        Bytes now = status(p_client);
        while (now != p_wanted) {
            std::future<Blocked> change = blockingStatus(p_client);
            if (change.wait_until(deadline) != std::future_status::ready) {
                ADD_FAILURE() << "still " << shown(now) << ", waiting for " << shown(p_wanted);
                // The call ends when the test's library is unloaded, which disconnects the client.
                rp->clientDisconnect(p_client);
                return false;
            }
            const Blocked got = change.get();
            if (got.result != 0) {
                ADD_FAILURE() << "the blocking call answered " << got.result;
                return false;
            }
            EXPECT_NE(got.bytes, now) << "a blocking call returned without a change";
            now = got.bytes;
        }
        return true;
    }

    // The client has taken every frame the cable sent before this marker.
    void passMarker(short p_client, std::uint32_t p_number) {
        cable->sendFrame(0, e2e::markers::j1939Payload(p_number));
        const std::optional<Bytes> got = read(p_client);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(e2e::markers::j1939Read(*got), p_number);
    }

    struct LastError {
        short result;
        int sub;
        std::string text;
    };
    LastError lastError(short p_code, short p_client) {
        LastError error{0, 12345, std::string(80, '\xEE')};
        error.result = rp->getLastErrorMsg(p_code, &error.sub, error.text.data(), p_client);
        error.text.resize(std::strlen(error.text.c_str()));
        return error;
    }
    std::string plainText(short p_code) {
        char text[80] = {};
        EXPECT_EQ(rp->getErrorMsg(p_code, text), 0);
        return text;
    }
};

TEST_F(RP1210CTest, StatusOfAnAnsweringCableCountsItsClientsPerBus) {
    start(true);
    const short j1939 = connect(1, "J1939");
    ASSERT_EQ(j1939, 0);
    EXPECT_EQ(status(j1939), statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {J1939, ACTIVE}, {J1939 + 1, 1}}));

    // J1939, CAN and ISO15765 share cable 1; ALDL runs on cable 2, which reports its own clients.
    const short second = connect(1, "J1939");
    const short can = connect(1, "CAN");
    const short aldl = connect(2, "ALDL");
    const short iso = connect(1, "ISO15765");
    ASSERT_EQ(second, 1);
    ASSERT_EQ(can, 2);
    ASSERT_EQ(aldl, 3);
    ASSERT_EQ(iso, 4);
    const Bytes cable1 = statusBytes({{DEVICE, LOCATED},
                                      {CLIENTS, 4},
                                      {J1939, ACTIVE},
                                      {J1939 + 1, 2},
                                      {CAN, ACTIVE},
                                      {CAN + 1, 1},
                                      {ISO15765, ACTIVE},
                                      {ISO15765 + 1, 1}});
    for (const short client : {j1939, second, can, iso}) {
        EXPECT_EQ(status(client), cable1) << client;
    }
    EXPECT_EQ(status(aldl), statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {ALDL, ACTIVE}, {ALDL + 1, 1}}));

    // A client that leaves is no longer counted.
    EXPECT_EQ(rp->clientDisconnect(iso), 0);
    EXPECT_EQ(rp->clientDisconnect(can), 0);
    EXPECT_EQ(status(j1939), statusBytes({{DEVICE, LOCATED}, {CLIENTS, 2}, {J1939, ACTIVE}, {J1939 + 1, 2}}));

    // Buffer sizes: RP1210A's 16 bytes and 17 get the layout's first bytes, a larger buffer the 18
    // and zeros; the J1708 part of a J1708 cable shows where RP1210A has it.
    ASSERT_EQ(rp->clientDisconnect(aldl), 0);
    const short j1708 = connect(2, "J1708");
    ASSERT_EQ(j1708, 2);
    const Bytes j1708Status = statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {J1708, ACTIVE}, {J1708 + 1, 1}});
    for (const short size : {short{16}, short{17}, short{18}, short{64}}) {
        Bytes buffer(80, 0xEE);
        EXPECT_EQ(rp->getHardwareStatus(j1708, reinterpret_cast<char*>(buffer.data()), size, 0), 0) << size;
        Bytes wanted = j1708Status;
        wanted.resize(static_cast<std::size_t>(size), 0);
        wanted.resize(buffer.size(), 0xEE);
        EXPECT_EQ(buffer, wanted) << size;
    }
}

TEST_F(RP1210CTest, TrafficShowsForASecondAndABlockingCallSeesItComeAndGo) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    const Bytes quiet = statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {J1939, ACTIVE}, {J1939 + 1, 1}});
    // The CAN bus carries J1939 and ISO15765: its traffic shows for all three, though no CAN or
    // ISO15765 client runs.
    const Bytes busy = statusBytes({{DEVICE, LOCATED},
                                    {CLIENTS, 1},
                                    {J1939, ACTIVE | TRAFFIC},
                                    {J1939 + 1, 1},
                                    {CAN, TRAFFIC},
                                    {ISO15765, TRAFFIC}});
    EXPECT_EQ(status(client), quiet);

    // Traffic arriving ends a blocking call.
    std::future<Blocked> change = blockingStatus(client);
    EXPECT_EQ(change.wait_for(200ms), std::future_status::timeout) << "nothing changed yet";
    passMarker(client, 1);
    ASSERT_EQ(change.wait_for(2s), std::future_status::ready);
    Blocked got = change.get();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, busy);

    // A second without traffic: the bit goes, and the blocking call returns then, not before.
    const Clock::time_point last = Clock::now();
    change = blockingStatus(client);
    ASSERT_EQ(change.wait_for(3s), std::future_status::ready);
    got = change.get();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, quiet);
    EXPECT_GE(Clock::now() - last, 900ms);
}

// J1708 and ALDL traffic each show in their own bus's byte.
TEST_F(RP1210CTest, EachBusShowsItsOwnTraffic) {
    start();
    struct Row {
        const char* protocol;
        std::uint8_t frameType;
        Bytes payload;
        std::size_t at;
    };
    const Row rows[] = {
        {"J1708", 1, e2e::markers::j1708Payload(1), J1708},
        {"ALDL", 2, Bytes{0x10, 0x20, 0x30}, ALDL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.protocol);
        const short client = connect(1, row.protocol);
        ASSERT_EQ(client, 0);
        EXPECT_EQ(status(client),
                  statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {row.at, ACTIVE}, {row.at + 1, 1}}));
        std::future<Blocked> change = blockingStatus(client);
        cable->sendFrame(row.frameType, row.payload);
        ASSERT_EQ(change.wait_for(2s), std::future_status::ready);
        const Blocked got = change.get();
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(
            got.bytes,
            statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {row.at, ACTIVE | TRAFFIC}, {row.at + 1, 1}}));
        EXPECT_EQ(rp->clientDisconnect(client), 0);
    }
}

TEST_F(RP1210CTest, ASilentCableIsNotAnsweringUntilItIsHeardAgain) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    cable->setSilent(true);
    // The bus stays active (the cable is there and the client runs it); the device does not answer.
    EXPECT_TRUE(awaitStatus(client, statusBytes({{CLIENTS, 1}, {J1939, ACTIVE}, {J1939 + 1, 1}}), 5s));
    cable->setSilent(false);
    // The next keep-alive request is answered.
    EXPECT_TRUE(awaitStatus(
        client, statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {J1939, ACTIVE}, {J1939 + 1, 1}}), 5s));
}

TEST_F(RP1210CTest, AnUnpluggedCableIsNotLocatedAndItsClientsStay) {
    start(false, false, privateLinkPath());
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    std::future<Blocked> change = blockingStatus(client);
    EXPECT_EQ(change.wait_for(100ms), std::future_status::timeout);
    cable->unplug();
    ASSERT_EQ(change.wait_for(3s), std::future_status::ready);
    const Blocked got = change.get();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, statusBytes({{CLIENTS, 1}, {J1939 + 1, 1}}));
    cable->replug();
    EXPECT_TRUE(awaitStatus(
        client, statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {J1939, ACTIVE}, {J1939 + 1, 1}}), 5s));
}

TEST_F(RP1210CTest, ABlockingCallEndsWithAConnectAndWithItsClientsDisconnect) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    std::future<Blocked> change = blockingStatus(client);
    EXPECT_EQ(change.wait_for(100ms), std::future_status::timeout);
    const short other = connect(1, "J1939");
    ASSERT_EQ(other, 1);
    ASSERT_EQ(change.wait_for(2s), std::future_status::ready);
    Blocked got = change.get();
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, statusBytes({{DEVICE, LOCATED}, {CLIENTS, 2}, {J1939, ACTIVE}, {J1939 + 1, 2}}));

    change = blockingStatus(client);
    EXPECT_EQ(change.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(rp->clientDisconnect(client), 0);
    ASSERT_EQ(change.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(change.get().result, ERR_CLIENT_DISCONNECTED);
    // The client that stays sees the cable with one client.
    EXPECT_EQ(status(other), statusBytes({{DEVICE, LOCATED}, {CLIENTS, 1}, {J1939, ACTIVE}, {J1939 + 1, 1}}));
}

TEST_F(RP1210CTest, DetailedVersionGivesTheApiTheLibraryAndTheCablesFirmware) {
    start();
    cable->setVersion({7, 1, 2, 3, 40});
    char major = 0, minor = 0, apiMajor = 0, apiMinor = 0;
    ASSERT_EQ(rp->readVersion(&major, &minor, &apiMajor, &apiMinor), 0);
    const std::string dllPrefix = std::string{major, '.', minor, '.'};
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);

    std::string api(17, '\xEE'), dll(17, '\xEE'), firmware(17, '\xEE');
    EXPECT_EQ(rp->readDetailedVersion(client, api.data(), dll.data(), firmware.data()), 0);
    EXPECT_EQ(std::string(api.c_str()), (std::string{apiMajor, '.', apiMinor}));
    EXPECT_EQ(std::string(dll.c_str()).rfind(dllPrefix, 0), 0u) << dll.c_str();
    EXPECT_EQ(std::string(firmware.c_str()), "1.2.3.40");

    // A cable that does not answer the version query: 142, the library's own versions still given.
    cable->setVersionEnabled(false);
    std::string silentFirmware(17, '\xEE');
    api.assign(17, '\xEE');
    EXPECT_EQ(rp->readDetailedVersion(client, api.data(), nullptr, silentFirmware.data()),
              ERR_HARDWARE_NOT_RESPONDING);
    EXPECT_EQ(std::string(api.c_str()), (std::string{apiMajor, '.', apiMinor}));
    EXPECT_EQ(silentFirmware[0], '\0');

    EXPECT_EQ(rp->readDetailedVersion(5, api.data(), dll.data(), firmware.data()), ERR_INVALID_CLIENT_ID);
}

// Each failure with more to say than its code: the sentence names what failed and why, the sub-error
// gives its number; a code without more gets its plain text and -1.
TEST_F(RP1210CTest, LastErrorSaysWhatFailedAndWhy) {
    start();
    e2e::Engine engine(*cable);
    engine.setDm1(false);
    struct Row {
        const char* what;
        std::function<short()> fail; // the failing call, returning its code; null for none
        short answers;               // what it returns
        short code;                  // the code asked about
        std::vector<short> ids;      // the client ids asked with
        int sub;
        std::string says; // a part of the sentence; empty: the code's plain text
    };
    short connected = -1;
    constexpr std::uint8_t TOOL = 0xF9;
    const Row rows[] = {
        {"a port that does not exist, asked with ids that are not connected",
         [&] { return connect(2, "J1939"); },
         ERR_COM_PORT_NOT_OPENED,
         ERR_COM_PORT_NOT_OPENED,
         {-1, 0, 5, 127},
         ENOENT,
         std::string("Could not open ") + e2e::MISSING_PORT},
        {"a cable that does not acknowledge the mode",
         [&] {
             cable->setAckEnabled(false);
             const short result = connect(1, "J1708");
             cable->setAckEnabled(true);
             return result;
         },
         ERR_HARDWARE_NOT_RESPONDING,
         ERR_HARDWARE_NOT_RESPONDING,
         {-1},
         5,
         "did not acknowledge link mode 5"},
        {"a later failed connect replaces the one before",
         [&] { return connect(1, "NOPE"); },
         ERR_INVALID_PROTOCOL,
         ERR_HARDWARE_NOT_RESPONDING,
         {-1},
         -1,
         ""},
        {"a connected client asks about a failed connect's code",
         [&] {
             connected = connect(1, "J1939");
             EXPECT_EQ(connected, 0);
             return connect(2, "J1939");
         },
         ERR_COM_PORT_NOT_OPENED,
         ERR_COM_PORT_NOT_OPENED,
         {0},
         -1,
         ""},
        {"a transport the receiver aborts",
         [&] {
             Bytes claim{TOOL};
             const Bytes name = e2e::nameBytes(0x8000'0000'0A00'1234ULL);
             claim.insert(claim.end(), name.begin(), name.end());
             EXPECT_EQ(command(connected, RP1210_Protect_J1939_Address, claim), 0);
             engine.setTransportAnswer(e2e::Engine::Answer::Abort);
             Bytes data(30);
             for (std::size_t i = 0; i < data.size(); ++i) {
                 data[i] = static_cast<std::uint8_t>(i);
             }
             return send(connected, e2e::j1939Message(0xEF00, 6, TOOL, 0, data), 1);
         },
         ERR_MESSAGE_NOT_SENT,
         ERR_MESSAGE_NOT_SENT,
         {0},
         2,
         "The transport was aborted: its resources were needed"},
        {"the transport's abort is the client's own: other ids are told the plain text",
         nullptr,
         0,
         ERR_MESSAGE_NOT_SENT,
         {1, -1},
         -1,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.fail) {
            EXPECT_EQ(row.fail(), row.answers);
        }
        for (const short id : row.ids) {
            const LastError error = lastError(row.code, id);
            EXPECT_EQ(error.result, 0) << id;
            EXPECT_EQ(error.sub, row.sub) << id;
            if (row.says.empty()) {
                EXPECT_EQ(error.text, plainText(row.code)) << id;
            } else {
                EXPECT_NE(error.text.find(row.says), std::string::npos) << id << ": " << error.text;
                EXPECT_LT(error.text.size(), 80u);
            }
        }
    }
}

// A configuration that cannot be used: every connect answers 128, and the last error names the file
// and what is wrong with it.
TEST(RP1210CConfiguration, LastErrorNamesTheFileAndTheMissingKey) {
    const e2e::ConfigDir empty;
    const e2e::ConfigDir lacking;
    std::string text = e2e::exampleIni();
    const std::string key = "DeviceName=Velkor COM cable\n";
    text.erase(text.find(key), key.size()); // device 1's
    lacking.writeIni(text);
    const auto lastError = [] {
        e2e::Library rp;
        int sub = 0;
        char description[80] = {};
        const short connected = rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0);
        const short answer = rp.getLastErrorMsg(ERR_DLL_NOT_INITIALIZED, &sub, description, 0);
        return e2e::joined({connected, answer, sub}) + ":" + description;
    };
    const std::string unreadable = e2e::runInChild(empty.path(), lastError);
    EXPECT_EQ(unreadable.rfind("128,0,1:", 0), 0u) << unreadable;
    EXPECT_NE(unreadable.find("VelkorRP.ini could not be read."), std::string::npos) << unreadable;
    const std::string missing = e2e::runInChild(lacking.path(), lastError);
    EXPECT_EQ(missing.rfind("128,0,2:", 0), 0u) << missing;
    EXPECT_NE(missing.find("VelkorRP.ini: [DeviceInformation1] has no DeviceName."), std::string::npos)
        << missing;
}

TEST_F(RP1210CTest, IoctlAnswers143ForEveryIdentifier) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    char input[16] = {1, 2, 3};
    char output[16] = {};
    for (const std::int32_t id : {0, 1, 2, 4, 5, 6, 0x10000, -1}) {
        EXPECT_EQ(rp->ioctl(client, id, input, output), ERR_COMMAND_NOT_SUPPORTED) << id;
    }
    EXPECT_EQ(output[0], 0);
}

} // namespace
