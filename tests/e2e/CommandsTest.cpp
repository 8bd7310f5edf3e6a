// What the RP1210C commands change, through the exports against the simulated cable: receiving on and
// off, inclusive and exclusive filters, a bound on blocking reads, the fixed rates of the buses, and
// the commands that concern every client of a device (reset, no further connects). Their data rules
// for every client kind are HostileInputTest's command table.
#include "CableFixture.h"
#include "CanFrame.h"

#include <future>
#include <string>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using cablesim::CanFrame;
using namespace std::chrono_literals;

const CanFrame ENGINE_SPEED = CanFrame::j1939(3, 0xF004, 0x00, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
const CanFrame VEHICLE_SPEED = CanFrame::j1939(6, 0xFEF1, 0x00, 0xFF, {9, 9, 9, 9, 9, 9, 9, 9});

class CommandsTest : public CableTest {
protected:
    void busSends(const CanFrame& p_frame) { cable->sendFrame(0, p_frame.toPayload()); }

    // The PGNs a client reads until a marker frame (PGN 0xFF00), which its filters must pass.
    // p_echo: the client has echo on, and every message an echo byte.
    std::vector<std::uint32_t> pgnsUntilMarker(short p_client, bool p_echo = false) {
        busSends(CanFrame::j1939(6, 0xFF00, 0x00, 0xFF, {0}));
        std::vector<std::uint32_t> pgns;
        while (const auto message = read(p_client)) {
            const auto j1939 = rphost::readJ1939(*message, p_echo ? rphost::Echo::On : rphost::Echo::Off);
            if (!j1939) {
                ADD_FAILURE() << "no J1939 message: " << ::testing::PrintToString(*message);
                return pgns;
            }
            if (j1939->pgn == 0xFF00) {
                return pgns;
            }
            pgns.push_back(j1939->pgn);
        }
        ADD_FAILURE() << "the marker never came after " << pgns.size() << " messages";
        return pgns;
    }
};

TEST_F(CommandsTest, MessageReceiveOffHandsTheClientNothingUntilOnAgain) {
    start();
    const short quiet = connect(1, "J1939");
    const short listener = connect(1, "J1939");
    for (const short client : {quiet, listener}) {
        ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    }
    ASSERT_EQ(command(quiet, RP1210_Echo_Transmitted_Messages, {1}), 0);
    ASSERT_EQ(command(quiet, RP1210_Set_Message_Receive, {0}), 0);
    busSends(ENGINE_SPEED);
    EXPECT_EQ(pgnsUntilMarker(listener), (std::vector<std::uint32_t>{0xF004}));
    // Its own send goes out and reaches the other client, but comes back to it as no echo.
    ASSERT_EQ(send(quiet, {0x12, 0xFF, 0x00, 6, 0x30, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, 1), 0);
    EXPECT_EQ(pgnsUntilMarker(listener), (std::vector<std::uint32_t>{0xFF12}));
    EXPECT_FALSE(read(quiet, 100ms).has_value());

    ASSERT_EQ(command(quiet, RP1210_Set_Message_Receive, {'1'}), 0);
    busSends(VEHICLE_SPEED);
    EXPECT_EQ(pgnsUntilMarker(quiet, true), (std::vector<std::uint32_t>{0xFEF1}));
}

TEST_F(CommandsTest, ExclusiveFiltersPassWhatNoFilterMatches) {
    start();
    const short client = connect(1, "J1939");
    // Filter on PGN 0xF004 (flags bit 0).
    ASSERT_EQ(command(client, RP1210_Set_Message_Filtering_For_J1939, {1, 0x04, 0xF0, 0x00, 0, 0, 0}), 0);
    ASSERT_EQ(command(client, RP1210_Set_Message_Filtering_For_J1939, {1, 0x00, 0xFF, 0x00, 0, 0, 0}), 0);
    busSends(ENGINE_SPEED);
    busSends(VEHICLE_SPEED);
    EXPECT_EQ(pgnsUntilMarker(client), (std::vector<std::uint32_t>{0xF004}));

    ASSERT_EQ(command(client, RP1210_Set_J1939_Filter_Type, {1}), 0);
    // Exclusive: the marker's own filter would hide it, so it goes.
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Discard), 0);
    ASSERT_EQ(command(client, RP1210_Set_Message_Filtering_For_J1939, {1, 0x04, 0xF0, 0x00, 0, 0, 0}), 0);
    busSends(ENGINE_SPEED);
    busSends(VEHICLE_SPEED);
    EXPECT_EQ(pgnsUntilMarker(client), (std::vector<std::uint32_t>{0xFEF1}));

    // Back to inclusive with the same filter; discarding all still discards all.
    ASSERT_EQ(command(client, RP1210_Set_J1939_Filter_Type, {0}), 0);
    ASSERT_EQ(command(client, RP1210_Set_Message_Filtering_For_J1939, {1, 0x00, 0xFF, 0x00, 0, 0, 0}), 0);
    busSends(ENGINE_SPEED);
    busSends(VEHICLE_SPEED);
    EXPECT_EQ(pgnsUntilMarker(client), (std::vector<std::uint32_t>{0xF004}));
    ASSERT_EQ(command(client, RP1210_Set_J1939_Filter_Type, {1}), 0);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Discard), 0);
    busSends(ENGINE_SPEED);
    ASSERT_TRUE(cable->waitUntilSent(1000ms));
    EXPECT_FALSE(read(client, 100ms).has_value());
}

// Command 215: both bytes multiplied are the milliseconds a blocking read waits; it then answers 0.
TEST_F(CommandsTest, BlockTimeoutBoundsBlockingReads) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    // The bound is the asking client's: another client's blocking read waits on.
    const short other = connect(1, "J1939");
    auto otherRead = std::async(std::launch::async, [&] {
        char into[64];
        return rp->readMessage(other, into, sizeof into, 1);
    });
    char buffer[64];
    struct Case {
        Bytes data;
        std::chrono::milliseconds bound;
    };
    const Case cases[] = {{{10, 15}, 150ms}, {{1, 60}, 60ms}, {{200, 2, 99}, 400ms}};
    for (const Case& c : cases) {
        ASSERT_EQ(command(client, RP1210_Set_BlockTimeout, c.data), 0);
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(rp->readMessage(client, buffer, sizeof buffer, 1), 0);
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(waited, c.bound) << c.bound.count();
        EXPECT_LT(waited, c.bound + 1000ms) << c.bound.count();
    }
    EXPECT_EQ(otherRead.wait_for(0ms), std::future_status::timeout) << "another client's read was bounded";
    ASSERT_EQ(rp->clientDisconnect(other), 0);
    ASSERT_EQ(otherRead.wait_for(2000ms), std::future_status::ready);
    const short otherEnded = otherRead.get();
    EXPECT_TRUE(otherEnded == -ERR_CLIENT_DISCONNECTED || otherEnded == -ERR_INVALID_CLIENT_ID) << otherEnded;
    // A message that comes within the bound is read; a non-blocking read does not wait at all.
    ASSERT_EQ(command(client, RP1210_Set_BlockTimeout, {100, 50}), 0);
    busSends(ENGINE_SPEED);
    EXPECT_GT(rp->readMessage(client, buffer, sizeof buffer, 1), 0);
    EXPECT_EQ(rp->readMessage(client, buffer, sizeof buffer, 0), 0);
    // 0 in either byte: no bound; the read ends with the disconnect.
    ASSERT_EQ(command(client, RP1210_Set_BlockTimeout, {0, 200}), 0);
    auto blocked = std::async(std::launch::async, [&] {
        char into[64];
        return rp->readMessage(client, into, sizeof into, 1);
    });
    EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
    ASSERT_EQ(rp->clientDisconnect(client), 0);
    ASSERT_EQ(blocked.wait_for(2000ms), std::future_status::ready);
    const short ended = blocked.get();
    EXPECT_TRUE(ended == -ERR_CLIENT_DISCONNECTED || ended == -ERR_INVALID_CLIENT_ID) << ended;
}

// Each bus runs at one rate: asking for it is answered 0, any other 143; command 45 reports it.
TEST_F(CommandsTest, RatesOfTheBusesAreFixedAndReported) {
    start(true);
    struct Case {
        const char* protocol;
        short device;
        short setBaud;
        std::uint8_t carried; // RP1210's rate index
        std::string speed;
    };
    const Case cases[] = {{"J1939", 1, RP1210_Set_J1939_Baud, 5, "250000"},
                          {"CAN", 1, RP1210_Set_CAN_Baud, 5, "250000"},
                          {"J1708", 2, RP1210_Set_J1708_Baud, 0, "9600"},
                          {"ALDL", 2, 0, 0, "8192"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.protocol);
        const short client = connect(c.device, c.protocol);
        ASSERT_GE(client, 0);
        for (std::uint8_t index = 0; index < 8 && c.setBaud != 0; ++index) {
            for (const std::uint8_t when : {std::uint8_t{0}, std::uint8_t{1}}) {
                EXPECT_EQ(command(client, c.setBaud, {when, index}),
                          index == c.carried ? 0 : ERR_COMMAND_NOT_SUPPORTED)
                    << int{index};
            }
        }
        if (c.setBaud != 0) {
            EXPECT_EQ(command(client, c.setBaud, {0, 8}), ERR_INVALID_COMMAND);
            EXPECT_EQ(command(client, c.setBaud, {2, c.carried}), ERR_INVALID_COMMAND);
            EXPECT_EQ(command(client, c.setBaud, {0}), ERR_INVALID_COMMAND);
        }
        Bytes speed(17, 0xA5);
        ASSERT_EQ(rp->sendCommand(RP1210_Get_Protocol_Connection_Speed, client, reinterpret_cast<char*>(speed.data()),
                                  static_cast<short>(speed.size())),
                  0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(speed.data())), c.speed);
        EXPECT_EQ(speed[c.speed.size() + 1], 0xA5) << "written past the text's NUL";
        Bytes wired{0xA5};
        ASSERT_EQ(rp->sendCommand(RP1210_Get_Wireless_State, client, reinterpret_cast<char*>(wired.data()), 1), 0);
        EXPECT_EQ(wired, Bytes{0});
        ASSERT_EQ(rp->clientDisconnect(client), 0);
    }
}

// Command 0 resets the device for its only client: the client is disconnected and the cable is told
// to go idle. Beside another client it answers 156 and changes nothing.
TEST_F(CommandsTest, ResetDisconnectsTheOnlyClientAndAnswers156BesideOthers) {
    start();
    const short first = connect(1, "J1939");
    const short second = connect(1, "CAN");
    ASSERT_GE(second, 0);
    EXPECT_EQ(command(first, RP1210_Reset_Device), ERR_MULTIPLE_CLIENTS_CONNECTED);
    EXPECT_EQ(command(first, RP1210_Set_All_Filters_States_to_Pass), 0) << "the client is still there";
    ASSERT_EQ(rp->clientDisconnect(second), 0);

    const std::size_t from = cable->frameCount();
    EXPECT_EQ(command(first, RP1210_Reset_Device, {1, 2, 3}), 0);
    EXPECT_EQ(command(first, RP1210_Set_All_Filters_States_to_Pass), ERR_INVALID_CLIENT_ID);
    EXPECT_TRUE(cableGot(31, {0x00, 0x00}, 2000ms, from)) << "the idle request";
    EXPECT_EQ(connect(1, "J1708"), first) << "the cable opens afresh, in another mode";
}

// Command 29: further connects to the device answer 149 until the client that sent it leaves; other
// devices are not concerned.
TEST_F(CommandsTest, DisallowingFurtherConnectsHoldsUntilTheClientLeaves) {
    start(true);
    const short first = connect(1, "J1939");
    const short beside = connect(1, "J1939");
    ASSERT_EQ(command(first, RP1210_Disallow_Further_Connections), 0);
    EXPECT_EQ(connect(1, "J1939"), ERR_CONNECT_NOT_ALLOWED);
    EXPECT_EQ(connect(1, "J1708"), ERR_CONNECT_NOT_ALLOWED);
    const short elsewhere = connect(2, "J1939");
    EXPECT_GE(elsewhere, 0);
    // Another client leaving does not lift it; the one that asked does.
    ASSERT_EQ(rp->clientDisconnect(beside), 0);
    EXPECT_EQ(connect(1, "J1939"), ERR_CONNECT_NOT_ALLOWED);
    ASSERT_EQ(rp->clientDisconnect(first), 0);
    EXPECT_GE(connect(1, "J1939"), 0);
}

} // namespace
