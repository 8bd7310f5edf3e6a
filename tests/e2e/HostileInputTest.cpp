// Hostile input through the exports, one table per export: every answer is a documented code, nothing
// is written outside the caller's buffer (buffers are heap blocks of exactly the size the call is
// told, so that ASan sees any access past them, and bytes the call must not write are checked), and
// the library serves a good call afterwards. Then configuration files a host machine may hold.
#include "CableFixture.h"
#include "Collector.h"
#include "Markers.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

namespace {

using e2e::Bytes;
using e2e::CableTest;
using namespace std::chrono_literals;

// A caller's buffer: a heap block of exactly its size (one byte at least), the given bytes first and
// the pattern after them.
class HostBuffer {
public:
    static constexpr std::uint8_t PATTERN = 0xA5;

    explicit HostBuffer(std::size_t p_size, const Bytes& p_content = {})
        : m_size(std::max<std::size_t>(p_size, 1)), m_bytes(std::make_unique<char[]>(m_size)) {
        std::memset(m_bytes.get(), PATTERN, m_size);
        std::copy_n(p_content.begin(), std::min(p_content.size(), m_size), m_bytes.get());
        m_initial = bytes();
    }

    char* data() { return m_bytes.get(); }
    Bytes bytes() const {
        const auto* first = reinterpret_cast<const std::uint8_t*>(m_bytes.get());
        return Bytes(first, first + m_size);
    }
    // True when bytes p_from to the end are as they were given.
    bool untouchedFrom(std::size_t p_from) const {
        const Bytes now = bytes();
        return p_from >= m_size ||
               std::equal(m_initial.begin() + static_cast<std::ptrdiff_t>(p_from), m_initial.end(),
                          now.begin() + static_cast<std::ptrdiff_t>(p_from));
    }

private:
    std::size_t m_size;
    std::unique_ptr<char[]> m_bytes;
    Bytes m_initial;
};

constexpr short MIN16 = std::numeric_limits<short>::min();
constexpr short MAX16 = std::numeric_limits<short>::max();

// Client ids that name no client in a table of three slots.
constexpr short BAD_IDS[] = {MIN16, -1, 3, 127, 128, MAX16};

class HostileInputTest : public CableTest {
protected:
    // The library still serves a client on cable 1: a message each way.
    void expectUsable(const std::string& p_after) {
        const short client = connect(1, "J1939");
        ASSERT_EQ(client, 0) << p_after;
        ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0) << p_after;
        EXPECT_EQ(send(client, e2e::markers::j1939Message(7), 1), 0) << p_after;
        cable->sendFrame(0, e2e::markers::j1939Payload(7));
        char buffer[64];
        EXPECT_EQ(rp->readMessage(client, buffer, sizeof buffer, 1), 18) << p_after;
        EXPECT_EQ(rp->clientDisconnect(client), 0) << p_after;
    }

    // Sends one marker from the cable and returns once the library has queued it for p_client: the
    // cable answers the version query after it.
    void queueOneMessage(short p_client) {
        cable->sendFrame(0, e2e::markers::j1939Payload(1));
        ASSERT_EQ(command(p_client, RP1210_Generic_Driver_Command, {3, 0, 0, 0, 0}), 0);
    }
};

TEST_F(HostileInputTest, ConnectAnswersADocumentedCodeToAnyArguments) {
    start(true);
    const std::string longName(10000, 'J');
    struct Row {
        const char* what;
        short device;
        const char* protocol;
        std::int32_t tx;
        std::int32_t rx;
        short expected;
    };
    const Row rows[] = {
        {"no protocol name", 1, nullptr, 0, 0, ERR_INVALID_PROTOCOL},
        {"empty protocol name", 1, "", 0, 0, ERR_INVALID_PROTOCOL},
        {"other letter case", 1, "j1939", 0, 0, ERR_INVALID_PROTOCOL},
        {"trailing blank", 1, "J1939 ", 0, 0, ERR_INVALID_PROTOCOL},
        {"leading blank", 1, " J1939", 0, 0, ERR_INVALID_PROTOCOL},
        {"trailing line feed", 1, "J1939\n", 0, 0, ERR_INVALID_PROTOCOL},
        {"very long name", 1, longName.c_str(), 0, 0, ERR_INVALID_PROTOCOL},
        {"a section without a framer", 1, "P2", 0, 0, ERR_INVALID_PROTOCOL},
        {"a section number above 10", 1, "P11", 0, 0, ERR_INVALID_PROTOCOL},
        {"device 0", 0, "J1939", 0, 0, ERR_INVALID_DEVICE},
        {"device -1", -1, "J1939", 0, 0, ERR_INVALID_DEVICE},
        {"a listed device the cable does not serve", 3, "J1939", 0, 0, ERR_INVALID_DEVICE},
        {"device 32767", MAX16, "J1939", 0, 0, ERR_INVALID_DEVICE},
        {"device -32768", MIN16, "J1939", 0, 0, ERR_INVALID_DEVICE},
        {"bad name and bad device", MIN16, nullptr, 0, 0, ERR_INVALID_PROTOCOL},
        {"smallest queue sizes", 1, "J1939", INT32_MIN, INT32_MIN, 0},
        {"queue sizes -1", 1, "J1939", -1, -1, 0},
        {"queue sizes of one byte", 1, "J1939", 1, 1, 0},
        {"largest queue sizes", 1, "J1939", INT32_MAX, INT32_MAX, 0},
    };
    for (const Row& row : rows) {
        const short answer = rp->clientConnect(nullptr, row.device, row.protocol, row.tx, row.rx, 0);
        EXPECT_EQ(answer, row.expected) << row.what;
        if (answer == 0) {
            // A client with any queue sizes moves a message each way.
            EXPECT_EQ(command(answer, RP1210_Set_All_Filters_States_to_Pass), 0) << row.what;
            EXPECT_EQ(send(answer, e2e::markers::j1939Message(1), 1), 0) << row.what;
            cable->sendFrame(0, e2e::markers::j1939Payload(1));
            char buffer[64];
            EXPECT_EQ(rp->readMessage(answer, buffer, sizeof buffer, 1), 18) << row.what;
            EXPECT_EQ(rp->clientDisconnect(answer), 0) << row.what;
        }
    }
    // Twice on one device. (A port that does not open is ExportsTest's: a closed cable's /dev/pts
    // name here could be another test's cable by now.)
    ASSERT_EQ(connect(1, "J1939"), 0);
    EXPECT_EQ(connect(1, "J1708"), ERR_DEVICE_IN_USE);
    ASSERT_EQ(rp->clientDisconnect(0), 0);
    expectUsable("after the connect table");
}

TEST_F(HostileInputTest, DisconnectAnswers129ForEveryIdThatNamesNoClient) {
    start(true);
    for (const short id : BAD_IDS) {
        EXPECT_EQ(rp->clientDisconnect(id), ERR_INVALID_CLIENT_ID) << id;
    }
    EXPECT_EQ(rp->clientDisconnect(0), ERR_INVALID_CLIENT_ID) << "never connected";
    ASSERT_EQ(connect(1, "J1939"), 0);
    EXPECT_EQ(rp->clientDisconnect(1), ERR_INVALID_CLIENT_ID) << "an empty slot beside a client";
    EXPECT_EQ(rp->clientDisconnect(0), 0);
    EXPECT_EQ(rp->clientDisconnect(0), ERR_INVALID_CLIENT_ID) << "already disconnected";
    expectUsable("after the disconnect table");
}

TEST_F(HostileInputTest, SendAnswersADocumentedCodeAndOnlyReadsItsMessage) {
    start(true);
    ASSERT_EQ(connect(1, "J1939"), 0);
    ASSERT_EQ(connect(2, "J1708"), 1);
    ASSERT_EQ(connect(1, "ISO15765"), 2);
    struct Row {
        const char* what;
        short client;
        bool null;
        std::size_t real; // the buffer's real size
        short size;       // the size the call is told
        short block;
        short expected;
    };
    const Row rows[] = {
        {"J1939: nothing, queued", 0, true, 0, 0, 0, 0},
        {"J1939: nothing, waited for: cannot be framed", 0, true, 0, 0, 1, ERR_MESSAGE_TOO_LONG},
        {"J1939: no bytes but a size", 0, true, 0, 14, 0, ERR_MESSAGE_TOO_LONG},
        {"J1939: no bytes but a size, blocking", 0, true, 0, 14, 1, ERR_MESSAGE_TOO_LONG},
        {"J1939: size -1", 0, false, 14, -1, 1, ERR_MESSAGE_TOO_LONG},
        {"J1939: size -32768", 0, false, 14, MIN16, 0, ERR_MESSAGE_TOO_LONG},
        {"J1939: one short of the header", 0, false, 5, 5, 1, ERR_MESSAGE_TOO_LONG},
        {"J1939: the header alone", 0, false, 6, 6, 1, 0},
        {"J1939: eight data bytes", 0, false, 14, 14, 1, 0},
        // Nine data bytes go by the transport protocol: to 0x21, where nobody answers the RTS.
        {"J1939: nine data bytes to a silent address", 0, false, 15, 15, 1, ERR_MESSAGE_NOT_SENT},
        {"J1939: 1786 data bytes", 0, false, 1792, 1792, 1, ERR_MESSAGE_TOO_LONG},
        {"J1939: 32767 bytes", 0, false, MAX16, MAX16, 1, ERR_MESSAGE_TOO_LONG},
        {"J1708: nothing, waited for", 1, true, 0, 0, 1, 0},
        {"J1708: the priority alone", 1, false, 1, 1, 1, 0},
        {"J1708: 156 bytes", 1, false, 156, 156, 1, 0},
        {"J1708: 157 bytes", 1, false, 157, 157, 1, ERR_MESSAGE_TOO_LONG},
        {"J1708: 32767 bytes", 1, false, MAX16, MAX16, 0, ERR_MESSAGE_TOO_LONG},
        {"J1708: size -1", 1, false, 8, -1, 0, ERR_MESSAGE_TOO_LONG},
        {"J1708: size -32768", 1, false, 8, MIN16, 1, ERR_MESSAGE_TOO_LONG},
        // The marker opens with 0, an 11-bit type, which the cable does not carry.
        {"ISO15765: nothing", 2, true, 0, 0, 0, ERR_MESSAGE_TOO_LONG},
        {"ISO15765: no bytes but a size", 2, true, 0, 14, 1, ERR_MESSAGE_TOO_LONG},
        {"ISO15765: an 11-bit message", 2, false, 14, 14, 1, ERR_MESSAGE_TOO_LONG},
        {"ISO15765: size -1", 2, false, 14, -1, 0, ERR_MESSAGE_TOO_LONG},
        {"ISO15765: 32767 bytes", 2, false, MAX16, MAX16, 1, ERR_MESSAGE_TOO_LONG},
    };
    for (const Row& row : rows) {
        for (const short notify : {short{0}, short{-1}, MAX16}) {
            HostBuffer message(row.real, e2e::markers::j1939Message(1));
            const short answer =
                rp->sendMessage(row.client, row.null ? nullptr : message.data(), row.size, notify, row.block);
            EXPECT_EQ(answer, row.expected) << row.what << ", notify " << notify;
            EXPECT_TRUE(message.untouchedFrom(0)) << row.what << ": a send wrote into its message";
        }
    }
    for (const short id : BAD_IDS) {
        HostBuffer message(14);
        EXPECT_EQ(rp->sendMessage(id, message.data(), 14, 0, 0), ERR_INVALID_CLIENT_ID) << id;
        EXPECT_EQ(rp->sendMessage(id, message.data(), 14, 0, 1), ERR_INVALID_CLIENT_ID) << id;
    }
    EXPECT_EQ(rp->clientDisconnect(0), 0);
    HostBuffer message(14);
    EXPECT_EQ(rp->sendMessage(0, message.data(), 14, 0, 1), ERR_INVALID_CLIENT_ID) << "disconnected";
    EXPECT_EQ(rp->clientDisconnect(1), 0);
    EXPECT_EQ(rp->clientDisconnect(2), 0);
    expectUsable("after the send table");
}

TEST_F(HostileInputTest, ReadAnswersADocumentedCodeAndWritesOnlyTheMessage) {
    start();
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    ASSERT_EQ(command(client, RP1210_Set_All_Filters_States_to_Pass), 0);
    constexpr short MESSAGE = 18; // timestamp, header, eight data bytes
    struct Row {
        const char* what;
        bool waiting; // a message is queued
        bool null;
        std::size_t real;
        short size;
        short expected;
    };
    const Row rows[] = {
        {"null buffer", true, true, 0, 64, -ERR_MESSAGE_TOO_LONG},
        {"null buffer, size 0", true, true, 0, 0, -ERR_MESSAGE_TOO_LONG},
        {"size 0", true, false, 1, 0, -ERR_MESSAGE_TOO_LONG},
        {"size -1", true, false, 1, -1, -ERR_MESSAGE_TOO_LONG},
        {"size -32768", true, false, 1, MIN16, -ERR_MESSAGE_TOO_LONG},
        {"one byte short", true, false, MESSAGE - 1, MESSAGE - 1, -ERR_MESSAGE_TOO_LONG},
        {"exactly the message", true, false, MESSAGE, MESSAGE, MESSAGE},
        {"larger than the message", true, false, 64, 64, MESSAGE},
        {"32767 bytes", true, false, MAX16, MAX16, MESSAGE},
        {"nothing queued, null buffer", false, true, 0, 0, 0},
        {"nothing queued, size -1", false, false, 1, -1, 0},
        {"nothing queued, one byte", false, false, 1, 1, 0},
    };
    bool queued = false;
    for (const Row& row : rows) {
        if (row.waiting && !queued) {
            queueOneMessage(client);
            queued = true;
        }
        ASSERT_EQ(queued, row.waiting) << row.what;
        HostBuffer buffer(row.real);
        const short answer = rp->readMessage(client, row.null ? nullptr : buffer.data(), row.size, 0);
        EXPECT_EQ(answer, row.expected) << row.what;
        EXPECT_TRUE(buffer.untouchedFrom(answer > 0 ? static_cast<std::size_t>(answer) : 0))
            << row.what << ": bytes past the answer were written";
        if (answer > 0) {
            const Bytes read = buffer.bytes();
            EXPECT_TRUE(e2e::markers::j1939Read(Bytes(read.begin(), read.begin() + answer)))
                << row.what << ": the message is not whole";
            queued = false;
        }
    }
    for (const short id : BAD_IDS) {
        HostBuffer buffer(64);
        EXPECT_EQ(rp->readMessage(id, buffer.data(), 64, 0), -ERR_INVALID_CLIENT_ID) << id;
        EXPECT_EQ(rp->readMessage(id, buffer.data(), 64, 1), -ERR_INVALID_CLIENT_ID) << id;
        EXPECT_TRUE(buffer.untouchedFrom(0)) << id;
    }
    EXPECT_EQ(rp->clientDisconnect(client), 0);
    HostBuffer buffer(64);
    EXPECT_EQ(rp->readMessage(client, buffer.data(), 64, 1), -ERR_INVALID_CLIENT_ID) << "disconnected";
    expectUsable("after the read table");
}

// Data given with a command: the bytes, and the size the call is told.
struct CommandData {
    const char* what;
    bool null;
    Bytes bytes;
    short size;
};

const CommandData COMMAND_DATA[] = {
    {"no data", true, {}, 0},
    {"no data but a size", true, {}, 10},
    {"'1'", false, {'1'}, 1},
    {"2", false, {2}, 1},
    {"version request", false, {3, 0, 0, 0, 0}, 5},
    {"version request one short", false, {3, 0, 0, 0}, 4},
    {"a J1939 filter entry", false, Bytes(7, 0), 7},
    {"a J1939 entry one short", false, Bytes(6, 0), 6},
    {"a CAN filter entry", false, {1, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
    {"294 zero bytes", false, Bytes(294, 0), 294},
    {"'1', size -1", false, {'1'}, -1},
    {"3, size -32768", false, {3}, MIN16},
};
constexpr std::size_t DATA_CASES = std::size(COMMAND_DATA);
using Answers = std::array<short, DATA_CASES>;

// What each command answers for each data case above, for a J1939, a J1708, a CAN and an ISO15765
// client.
struct CommandRow {
    short command;
    Answers j1939;
    Answers j1708;
    Answers can;
    Answers iso15765;
};

constexpr short OK = 0;
constexpr short BAD = ERR_INVALID_COMMAND;
constexpr Answers ALL_OK{OK, OK, OK, OK, OK, OK, OK, OK, OK, OK, OK, OK};
constexpr Answers ALL_BAD{BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD};
// Version query: data first byte 3 and at least 5 bytes.
constexpr Answers VERSION{BAD, BAD, BAD, BAD, OK, BAD, BAD, BAD, BAD, BAD, BAD, BAD};
// On/off in the first byte (0, 1, '0', '1'), at least one byte.
constexpr Answers ON_OFF{BAD, BAD, OK, BAD, BAD, BAD, OK, OK, OK, OK, BAD, BAD};
// 0 or 1 in the first byte: a filter type, or a rate change now or after the message (whose rate
// index 0 is J1708's 9600 bit/s).
constexpr Answers ZERO_ONE{BAD, BAD, BAD, BAD, BAD, BAD, OK, OK, OK, OK, BAD, BAD};
// Any data of at least two (or four) bytes.
constexpr Answers SIZED{BAD, BAD, OK, OK, OK, OK, OK, OK, OK, OK, BAD, BAD};
constexpr Answers TWO_OR_MORE{BAD, BAD, BAD, BAD, OK, OK, OK, OK, OK, OK, BAD, BAD};
// A rate change to 9600 bit/s, which a CAN bus at 250 kbit/s does not run.
constexpr short NS = ERR_COMMAND_NOT_SUPPORTED;
constexpr Answers NOT_THE_RATE{BAD, BAD, BAD, BAD, BAD, BAD, NS, NS, NS, NS, BAD, BAD};
// The connection speed fits "250000" and its NUL in 7 bytes, "9600" in 5.
constexpr short TL = ERR_MESSAGE_TOO_LONG;
constexpr Answers SPEED_CAN{BAD, BAD, TL, TL, TL, TL, OK, TL, OK, OK, TL, TL};
constexpr Answers SPEED_J1708{BAD, BAD, TL, TL, OK, TL, OK, OK, OK, OK, TL, TL};
// Address 1 (claimed by the row of command 19 above) is released; the others were never claimed.
constexpr short NEVER = ERR_ADDRESS_NEVER_CLAIMED;
constexpr Answers RELEASE{BAD, BAD, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, OK, NEVER, BAD, BAD};
// A broadcast list's function in the first byte: 3 (destroy) needs nothing more; '1' and 2 name no
// function or no index, 0 none, and the CAN filter entry's 1 (add) an entry of size 0.
constexpr Answers BROADCAST{BAD, BAD, BAD, BAD, OK, OK, BAD, BAD, BAD, BAD, BAD, BAD};

const CommandRow COMMANDS[] = {
    {RP1210_Set_All_Filters_States_to_Pass, ALL_OK, ALL_OK, ALL_OK, ALL_OK},
    // Whole 7-byte entries, J1939 clients only.
    {RP1210_Set_Message_Filtering_For_J1939,
     {OK, BAD, BAD, BAD, BAD, BAD, OK, BAD, BAD, OK, BAD, BAD},
     ALL_BAD,
     ALL_BAD,
     ALL_BAD},
    // Whole 9-byte entries, CAN clients only.
    {RP1210_Set_Message_Filtering_For_CAN,
     ALL_BAD,
     ALL_BAD,
     {OK, BAD, BAD, BAD, BAD, BAD, BAD, BAD, OK, BAD, BAD, BAD},
     ALL_BAD},
    // Any bytes are MIDs (none for a size of 0 or less); J1708 clients only.
    {RP1210_Set_Message_Filtering_For_J1708,
     ALL_BAD,
     {OK, BAD, OK, OK, OK, OK, OK, OK, OK, OK, OK, OK},
     ALL_BAD,
     ALL_BAD},
    {RP1210_Generic_Driver_Command, VERSION, VERSION, VERSION, VERSION},
    {RP1210_Set_J1708_Mode, ALL_BAD, ON_OFF, ALL_BAD, ALL_BAD},
    {RP1210_Echo_Transmitted_Messages, ON_OFF, ON_OFF, ON_OFF, ON_OFF},
    {RP1210_Set_All_Filters_States_to_Discard, ALL_OK, ALL_OK, ALL_OK, ALL_OK},
    // An address and a NAME (9 bytes: address 1, NAME 0, claimed unopposed), J1939 clients only.
    {RP1210_Protect_J1939_Address,
     {BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, OK, BAD, BAD, BAD},
     ALL_BAD,
     ALL_BAD,
     ALL_BAD},
    {RP1210_Release_J1939_Address, RELEASE, ALL_BAD, ALL_BAD, ALL_BAD},
    {RP1210_Set_Message_Receive, ON_OFF, ON_OFF, ON_OFF, ON_OFF},
    {RP1210_Set_Broadcast_For_J1708, ALL_BAD, BROADCAST, ALL_BAD, ALL_BAD},
    {RP1210_Set_Broadcast_For_CAN, ALL_BAD, ALL_BAD, BROADCAST, ALL_BAD},
    {RP1210_Set_Broadcast_For_J1939, BROADCAST, ALL_BAD, ALL_BAD, ALL_BAD},
    {RP1210_Set_J1708_Filter_Type, ALL_BAD, ZERO_ONE, ALL_BAD, ALL_BAD},
    {RP1210_Set_J1939_Filter_Type, ZERO_ONE, ALL_BAD, ALL_BAD, ALL_BAD},
    {RP1210_Set_CAN_Filter_Type, ALL_BAD, ALL_BAD, ZERO_ONE, ALL_BAD},
    {RP1210_Set_J1939_Interpacket_Time, TWO_OR_MORE, ALL_BAD, ALL_BAD, ALL_BAD},
    {RP1210_SetMaxErrorMsgSize, TWO_OR_MORE, TWO_OR_MORE, TWO_OR_MORE, TWO_OR_MORE},
    {RP1210_Disallow_Further_Connections, ALL_OK, ALL_OK, ALL_OK, ALL_OK},
    {RP1210_Set_J1939_Baud, NOT_THE_RATE, ALL_BAD, ALL_BAD, ALL_BAD},
    {RP1210_Set_CAN_Baud, ALL_BAD, ALL_BAD, NOT_THE_RATE, ALL_BAD},
    {RP1210_Set_J1708_Baud, ALL_BAD, ZERO_ONE, ALL_BAD, ALL_BAD},
    {RP1210_Flush_Tx_Rx_Buffers, ALL_OK, ALL_OK, ALL_OK, ALL_OK},
    {RP1210_Get_Protocol_Connection_Speed, SPEED_CAN, SPEED_J1708, SPEED_CAN, SPEED_CAN},
    {RP1210_Get_Wireless_State, SIZED, SIZED, SIZED, SIZED},
    {RP1210_Set_BlockTimeout, TWO_OR_MORE, TWO_OR_MORE, TWO_OR_MORE, TWO_OR_MORE},
    // Whole 11-byte entries, ISO15765 clients only.
    {RP1210_Set_Message_Filtering_For_ISO15765,
     ALL_BAD,
     ALL_BAD,
     ALL_BAD,
     {OK, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD, BAD}},
    {RP1210_Set_ISO15765_Filter_Type, ALL_BAD, ALL_BAD, ALL_BAD, ZERO_ONE},
    {RP1210_Set_Broadcast_For_ISO15765, ALL_BAD, ALL_BAD, ALL_BAD, BROADCAST},
    // Whole 15-byte entries, which no data case is.
    {RP1210_Set_ISO15765_Flow_Control, ALL_BAD, ALL_BAD, ALL_BAD, ALL_BAD},
    {RP1210_Clear_ISO15765_Flow_Control, ALL_BAD, ALL_BAD, ALL_BAD, ALL_OK},
    // Link type 0, generic CAN, in the first byte; another is not offered.
    {RP1210_Set_ISO15765_Link_Type,
     ALL_BAD,
     ALL_BAD,
     ALL_BAD,
     {BAD, BAD, NS, NS, NS, NS, OK, OK, NS, OK, BAD, BAD}},
    {RP1210_Set_ISO15765_Baud, ALL_BAD, ALL_BAD, ALL_BAD, NOT_THE_RATE},
};

// The version the cables report in the command table.
constexpr e2e::Cable::Version VERSION_BYTES{7, 1, 2, 3, 4};

// What a command that answers 0 writes into its data: the version, the rate text, the wired state.
Bytes writtenBy(short p_command, const char* p_protocol) {
    switch (p_command) {
    case RP1210_Generic_Driver_Command:
        return Bytes(VERSION_BYTES.begin(), VERSION_BYTES.end());
    case RP1210_Get_Protocol_Connection_Speed:
        return std::string(p_protocol) == "J1708" ? Bytes{'9', '6', '0', '0', 0} : Bytes{'2', '5', '0', '0', '0', '0', 0};
    case RP1210_Get_Wireless_State:
        return {0};
    default:
        return {};
    }
}


// Every other number, from -1 to 49, around the last two and the extremes, is no command (0 is
// the reset, which disconnects the client; its own test has it).
constexpr short UNKNOWN_COMMANDS[] = {MIN16, -1, 1,  2,  6,   8,   10,  11,  12,  13,  23,  30,  40, 41,
                                      42,    43, 44, 46, 49, 214, 216, 255, 256, 304, 306, MAX16};

TEST_F(HostileInputTest, EveryCommandNumberWithAnyDataAnswersADocumentedCodeAndWritesOnlyWhatItsLayoutSays) {
    start(true);
    cable->setVersion(VERSION_BYTES);
    cable2->setVersion(VERSION_BYTES);
    struct Client {
        const char* protocol;
        short device;
        Answers CommandRow::*answers;
    };
    const Client clients[] = {{"J1939", 1, &CommandRow::j1939},
                              {"J1708", 2, &CommandRow::j1708},
                              {"CAN", 1, &CommandRow::can},
                              {"ISO15765", 1, &CommandRow::iso15765}};
    for (const Client& client : clients) {
        const short id = connect(client.device, client.protocol);
        ASSERT_GE(id, 0) << client.protocol;
        const auto run = [&](short p_command, std::size_t p_case, short p_expected) {
            const CommandData& data = COMMAND_DATA[p_case];
            HostBuffer buffer(data.bytes.size(), data.bytes);
            const short answer =
                rp->sendCommand(p_command, id, data.null ? nullptr : buffer.data(), data.size);
            const std::string what =
                std::string(client.protocol) + ", command " + std::to_string(p_command) + ", " + data.what;
            EXPECT_EQ(answer, p_expected) << what;
            const Bytes expected = answer == 0 ? writtenBy(p_command, client.protocol) : Bytes{};
            if (!expected.empty()) {
                const Bytes written = buffer.bytes();
                EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(expected.size())),
                          expected)
                    << what;
            }
            EXPECT_TRUE(buffer.untouchedFrom(expected.size())) << what << ": wrote where it must not";
        };
        for (const CommandRow& row : COMMANDS) {
            for (std::size_t c = 0; c < DATA_CASES; ++c) {
                run(row.command, c, (row.*client.answers)[c]);
            }
        }
        for (const short number : UNKNOWN_COMMANDS) {
            for (std::size_t c = 0; c < DATA_CASES; ++c) {
                run(number, c, ERR_COMMAND_NOT_SUPPORTED);
            }
        }
        for (const short bad : BAD_IDS) {
            HostBuffer buffer(5, {3, 0, 0, 0, 0});
            EXPECT_EQ(rp->sendCommand(RP1210_Generic_Driver_Command, bad, buffer.data(), 5),
                      ERR_INVALID_CLIENT_ID);
            EXPECT_TRUE(buffer.untouchedFrom(0));
        }
        EXPECT_EQ(rp->clientDisconnect(id), 0) << client.protocol;
    }
    expectUsable("after the command table");
}

TEST_F(HostileInputTest, ReadVersionErrorTextsAndHardwareStatusWriteOnlyWhatTheySay) {
    start();
    // Every combination of null and one-byte places.
    for (unsigned mask = 0; mask < 16; ++mask) {
        std::array<std::unique_ptr<char[]>, 4> places;
        std::array<char*, 4> given{};
        for (std::size_t i = 0; i < 4; ++i) {
            if ((mask & (1U << i)) != 0) {
                places[i] = std::make_unique<char[]>(1);
                given[i] = places[i].get();
            }
        }
        EXPECT_EQ(rp->readVersion(given[0], given[1], given[2], given[3]), 0) << mask;
        const char expected[] = {'1', '8', '2', '0'};
        for (std::size_t i = 0; i < 4; ++i) {
            if (given[i] != nullptr) {
                EXPECT_EQ(*given[i], expected[i]) << mask;
            }
        }
    }
    // Every 16-bit code into a buffer of exactly the 80 bytes a host passes.
    int texts = 0;
    for (int code = MIN16; code <= MAX16; ++code) {
        HostBuffer buffer(80);
        const short answer = rp->getErrorMsg(static_cast<short>(code), buffer.data());
        const bool known = (code >= 128 && code <= 162) || (code >= 193 && code <= 195);
        ASSERT_EQ(answer, known ? 0 : ERR_CODE_NOT_FOUND) << code;
        if (known) {
            ++texts;
            const std::size_t length = strnlen(buffer.data(), 80);
            ASSERT_LT(length, 80u) << code << ": no NUL within 80 bytes";
            ASSERT_TRUE(buffer.untouchedFrom(length + 1)) << code << ": wrote past the NUL";
        } else {
            ASSERT_TRUE(buffer.untouchedFrom(0)) << code;
        }
        ASSERT_EQ(rp->getErrorMsg(static_cast<short>(code), nullptr),
                  known ? ERR_PROCESSING_ERROR : ERR_CODE_NOT_FOUND)
            << code;
    }
    EXPECT_EQ(texts, 38);
    // The hardware status: a size below RP1210A's 16 bytes is refused for any client, a null buffer
    // too; an id without a client gives 129 even to a blocking call; nothing is written past the
    // size given.
    for (const short id : BAD_IDS) {
        HostBuffer buffer(32);
        EXPECT_EQ(rp->getHardwareStatus(id, buffer.data(), 18, 1), ERR_INVALID_CLIENT_ID) << id;
        EXPECT_TRUE(buffer.untouchedFrom(0)) << id;
    }
    const short client = connect(1, "J1939");
    ASSERT_EQ(client, 0);
    for (const short size : {MIN16, short{-1}, short{0}, short{15}}) {
        HostBuffer buffer(32);
        EXPECT_EQ(rp->getHardwareStatus(client, buffer.data(), size, 1), ERR_MESSAGE_TOO_LONG) << size;
        EXPECT_EQ(rp->getHardwareStatus(client, nullptr, size, 0), ERR_MESSAGE_TOO_LONG) << size;
        EXPECT_TRUE(buffer.untouchedFrom(0)) << size;
    }
    EXPECT_EQ(rp->getHardwareStatus(client, nullptr, 18, 0), ERR_PROCESSING_ERROR);
    for (const short size : {short{16}, short{17}, short{18}, short{31}}) {
        HostBuffer buffer(32);
        EXPECT_EQ(rp->getHardwareStatus(client, buffer.data(), size, 0), 0) << size;
        EXPECT_FALSE(buffer.untouchedFrom(0)) << size;
        EXPECT_TRUE(buffer.untouchedFrom(static_cast<std::size_t>(size))) << size;
    }
    // The detailed version and the last error's text: null places are skipped, unknown ids write
    // nothing, and every text ends within its buffer.
    for (const short id : BAD_IDS) {
        HostBuffer api(17);
        EXPECT_EQ(rp->readDetailedVersion(id, api.data(), nullptr, nullptr), ERR_INVALID_CLIENT_ID) << id;
        EXPECT_TRUE(api.untouchedFrom(0)) << id;
    }
    EXPECT_EQ(rp->readDetailedVersion(client, nullptr, nullptr, nullptr), 0);
    for (const int code : {int{MIN16}, -1, 0, 127, 128, 159, 162, 163, 194, 196, int{MAX16}}) {
        for (const short id : {client, short{-1}, MAX16}) {
            HostBuffer buffer(80);
            int sub = 7;
            const short answer = rp->getLastErrorMsg(static_cast<short>(code), &sub, buffer.data(), id);
            const bool known = (code >= 128 && code <= 162) || (code >= 193 && code <= 195);
            ASSERT_EQ(answer, known ? 0 : ERR_CODE_NOT_FOUND) << code;
            if (known) {
                ASSERT_LT(strnlen(buffer.data(), 80), 80u) << code;
                ASSERT_EQ(rp->getLastErrorMsg(static_cast<short>(code), nullptr, buffer.data(), id), 0)
                    << code;
            } else {
                ASSERT_TRUE(buffer.untouchedFrom(0)) << code;
                ASSERT_EQ(sub, 7) << code;
            }
            ASSERT_EQ(rp->getLastErrorMsg(static_cast<short>(code), &sub, nullptr, id),
                      known ? ERR_PROCESSING_ERROR : ERR_CODE_NOT_FOUND)
                << code;
        }
    }
    EXPECT_EQ(rp->ioctl(client, 1, nullptr, nullptr), ERR_COMMAND_NOT_SUPPORTED);
    EXPECT_EQ(rp->clientDisconnect(client), 0);
    expectUsable("after the version, error text and status calls");
}

// --- configuration files -------------------------------------------------------------------------

// What a configuration that can be read gives here: device 1's port does not exist.
constexpr short READ_AND_USED = ERR_COM_PORT_NOT_OPENED;

std::string validIni() {
    return e2e::exampleIni("/nonexistent/velkor-port");
}

// p_text without the line of p_key in section p_section.
std::string without(const std::string& p_text, const std::string& p_section, const std::string& p_key) {
    std::istringstream lines(p_text);
    std::string line;
    std::string section;
    std::string result;
    bool removed = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else if (section == p_section && line.rfind(p_key + "=", 0) == 0) {
            removed = true;
            continue;
        }
        result += line + "\n";
    }
    EXPECT_TRUE(removed) << p_section << "." << p_key;
    return result;
}

// p_text with CR LF line ends.
std::string withCrLf(const std::string& p_text) {
    std::string result;
    for (const char c : p_text) {
        result += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return result;
}

struct ConfigRow {
    std::string what;
    std::function<void(const std::string& p_file)> make; // makes p_file, VelkorRP.ini
    short expected;
};

std::vector<ConfigRow> configRows() {
    const auto write = [](std::string p_text) {
        return [text = std::move(p_text)](const std::string& p_file) {
            std::ofstream(p_file, std::ios::binary) << text;
        };
    };
    std::vector<ConfigRow> rows{
        {"no file", [](const std::string&) {}, ERR_DLL_NOT_INITIALIZED},
        {"an empty file", write(""), ERR_DLL_NOT_INITIALIZED},
        {"the example", write(validIni()), READ_AND_USED},
        {"CR LF line ends", write(withCrLf(validIni())), READ_AND_USED},
        {"junk", write([] {
             std::string junk;
             for (unsigned i = 0; i < 65536; ++i) {
                 junk += static_cast<char>((i * 2654435761U) >> 24);
             }
             return junk;
         }()),
         ERR_DLL_NOT_INITIALIZED},
        {"just under the size cap",
         write(validIni() + ";" + std::string(4u * 1024u * 1024u - validIni().size() - 2, 'x') + "\n"),
         READ_AND_USED},
        {"over the size cap", write(validIni() + ";" + std::string(4u * 1024u * 1024u, 'x') + "\n"),
         ERR_DLL_NOT_INITIALIZED},
        // A byte-order mark stays part of the first line, so the first section is not found, as the
        // platform's own profile reader does on Windows.
        {"UTF-8 with a byte-order mark", write("\xEF\xBB\xBF" + validIni()), ERR_DLL_NOT_INITIALIZED},
        {"UTF-16 with a byte-order mark", write([] {
             std::string wide = "\xFF\xFE";
             for (const char c : validIni()) {
                 wide += c;
                 wide += '\0';
             }
             return wide;
         }()),
         ERR_DLL_NOT_INITIALIZED},
        {"a directory", [](const std::string& p_file) { std::filesystem::create_directory(p_file); },
         ERR_DLL_NOT_INITIALIZED},
#ifndef _WIN32
        // Pipes, links and devices in place of the file are the Linux file system's.
        {"a pipe", [](const std::string& p_file) { ::mkfifo(p_file.c_str(), 0600); },
         ERR_DLL_NOT_INITIALIZED},
        {"a link to itself",
         [](const std::string& p_file) { std::filesystem::create_symlink(p_file, p_file); },
         ERR_DLL_NOT_INITIALIZED},
        {"a link to a device",
         [](const std::string& p_file) { std::filesystem::create_symlink("/dev/zero", p_file); },
         ERR_DLL_NOT_INITIALIZED},
#endif
    };
    // Each required key missing in turn (its line removed).
    const std::pair<const char*, const char*> required[] = {
        {"VendorInformation", "Name"},
        {"VendorInformation", "MessageString"},
        {"VendorInformation", "ErrorString"},
        {"VendorInformation", "TimestampWeight"},
        {"VendorInformation", "Devices"},
        {"VendorInformation", "Protocols"},
        {"DeviceInformation1", "DeviceID"},
        {"DeviceInformation1", "DeviceDescription"},
        {"DeviceInformation1", "DeviceName"},
        {"DeviceInformation1", "DeviceParams"},
        {"ProtocolInformation0", "ProtocolDescription"},
        {"ProtocolInformation0", "ProtocolString"},
        {"ProtocolInformation0", "Devices"},
    };
    for (const auto& [section, key] : required) {
        rows.push_back({std::string("without ") + section + "." + key,
                        write(without(validIni(), section, key)), ERR_DLL_NOT_INITIALIZED});
    }
    return rows;
}

TEST(HostileConfiguration, EveryFileLoadsTheLibraryPromptlyAndAnswersADocumentedCode) {
    for (const ConfigRow& row : configRows()) {
        const e2e::ConfigDir dir;
        const std::string file = dir.path() + "/VelkorRP.ini";
        row.make(file);
        const std::string result = e2e::runInChild(
            dir.path(),
            [] {
                e2e::Library rp;
                const short first = rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0);
                char text[80];
                return e2e::joined({first, rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0),
                                    rp.getErrorMsg(first, text), rp.clientDisconnect(0)});
            },
            10s);
        // Loaded within the deadline, and the same answer again; the library goes on answering.
        EXPECT_EQ(result, e2e::joined({row.expected, row.expected, 0, ERR_INVALID_CLIENT_ID})) << row.what;
    }
}

} // namespace
