// The Windows serial line against the simulated cable, a Linux program that the Wine runner starts
// outside the test and links into the Wine prefix as COM20 (tests/wine/run.sh, VELKOR_WINE_CABLES).
#include "platform/SerialLine.h"
#include "platform/PortName.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace {

using platform::SerialLine;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const char* const CABLE_PORT = "COM20";

// Wine has an entry point of its own in ntdll; Windows has none.
bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The cable's port, with nothing left on it from an earlier test (whose checks may have stopped
// before it read all it asked for): what comes within 50 ms of the last byte is thrown away.
std::unique_ptr<SerialLine> openCable() {
    SerialLine::OpenResult opened = SerialLine::open(CABLE_PORT);
    EXPECT_NE(opened.line, nullptr) << CABLE_PORT << ": " << opened.reason;
    if (opened.line != nullptr) {
        std::uint8_t stale[64];
        for (int pieces = 0; pieces < 100; ++pieces) {
            if (opened.line->read(stale, SerialLine::Clock::now() + 50ms).status != SerialLine::ReadStatus::Data) {
                break;
            }
        }
    }
    return std::move(opened.line);
}

// Reads until p_count bytes came or the deadline passed, in pieces of at most p_piece bytes.
Bytes readBytes(SerialLine& p_line, std::size_t p_count, std::size_t p_piece,
                std::chrono::milliseconds p_timeout = 2000ms) {
    const auto deadline = SerialLine::Clock::now() + p_timeout;
    Bytes bytes;
    while (bytes.size() < p_count) {
        std::vector<std::uint8_t> piece(p_piece);
        const SerialLine::ReadResult result = p_line.read(piece, deadline);
        if (result.status != SerialLine::ReadStatus::Data) {
            break;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(result.count));
    }
    return bytes;
}

// The cable's control channel: a version request and the answer of a cable reporting 1.2.0.0.5,
// as link frames of type 31 (see adapter/link/LinkFrame.h).
const Bytes VERSION_REQUEST{0xFE, 0x01, 0x00, 0x03};
const Bytes VERSION_ANSWER{0xFE, 0x06, 0x00, 0x04, 0x01, 0x02, 0x00, 0x00, 0x05};

TEST(WindowsSerialLine, PortNamesAreComNumbersOrPathsAsWritten) {
    const std::pair<const char*, std::string> cases[] = {
        {"COM1", "\\\\.\\COM1"},        {"com12", "\\\\.\\COM12"},    {"Com9999", "\\\\.\\COM9999"},
        {"\\\\.\\COM7", "\\\\.\\COM7"}, {"C:/ports/x", "C:/ports/x"}, {"COM0", ""},
        {"COM01", ""},                  {"COM10000", ""},             {"COMX", ""},
        {"COM", ""},                    {"LPT1", ""},                 {"", ""},
        {" COM1", ""},
    };
    for (const auto& [name, path] : cases) {
        EXPECT_EQ(SerialLine::devicePath(name), path) << '"' << name << '"';
    }
    const SerialLine::OpenResult missing = SerialLine::open("COM9998");
    EXPECT_EQ(missing.line, nullptr);
    EXPECT_FALSE(missing.reason.empty());
    const SerialLine::OpenResult notAName = SerialLine::open("LPT1");
    EXPECT_EQ(notAName.line, nullptr);
    EXPECT_EQ(notAName.reason, platform::NOT_A_PORT_NAME);
}

TEST(WindowsSerialLine, ThePortIsHeldForOneLineAtATime) {
    if (underWine()) {
        GTEST_SKIP() << "Wine does not enforce the no-sharing mode of CreateFile on a COM port";
    }
    auto line = openCable();
    EXPECT_EQ(SerialLine::open(CABLE_PORT).line, nullptr);
    line.reset();
    EXPECT_NE(SerialLine::open(CABLE_PORT).line, nullptr); // free again at once
}

TEST(WindowsSerialLine, WritesAFrameAndReadsTheAnswerInPiecesWithoutLoss) {
    auto line = openCable();
    ASSERT_NE(line, nullptr);
    for (const std::size_t piece : {std::size_t{64}, std::size_t{4}, std::size_t{1}}) {
        ASSERT_EQ(line->write(VERSION_REQUEST, 500ms), VERSION_REQUEST.size());
        EXPECT_EQ(readBytes(*line, VERSION_ANSWER.size(), piece), VERSION_ANSWER) << "pieces of " << piece;
    }
    // Nothing more comes: the next read ends at its deadline.
    std::uint8_t byte = 0;
    EXPECT_EQ(line->read({&byte, 1}, SerialLine::Clock::now() + 100ms).status, SerialLine::ReadStatus::Timeout);
}

TEST(WindowsSerialLine, ASilentLineEndsTheReadAtItsDeadline) {
    auto line = openCable();
    ASSERT_NE(line, nullptr);
    for (const auto wait : {0ms, 30ms, 300ms}) {
        std::uint8_t buffer[16];
        const auto begin = SerialLine::Clock::now();
        const SerialLine::ReadResult result = line->read(buffer, begin + wait);
        const auto took = SerialLine::Clock::now() - begin;
        EXPECT_EQ(result.status, SerialLine::ReadStatus::Timeout) << wait.count();
        EXPECT_GE(took, wait);
        EXPECT_LT(took, wait + 200ms);
    }
    // A deadline in the past returns at once, with what the port already has (under Wine the rest of
    // an answer whose first byte was read may reach the port a moment later), and loses nothing.
    ASSERT_EQ(line->write(VERSION_REQUEST, 500ms), VERSION_REQUEST.size());
    Bytes answer = readBytes(*line, 1, 1);
    EXPECT_EQ(answer, Bytes{0xFE});
    std::uint8_t rest[16];
    const auto begin = SerialLine::Clock::now();
    const SerialLine::ReadResult result = line->read(rest, begin - 1s);
    EXPECT_LT(SerialLine::Clock::now() - begin, 100ms);
    ASSERT_TRUE(result.status == SerialLine::ReadStatus::Data || result.status == SerialLine::ReadStatus::Timeout);
    answer.insert(answer.end(), rest, rest + result.count);
    const Bytes more = readBytes(*line, VERSION_ANSWER.size() - answer.size(), 64);
    answer.insert(answer.end(), more.begin(), more.end());
    EXPECT_EQ(answer, VERSION_ANSWER);
}

TEST(WindowsSerialLine, WakeEndsTheReadInProgressOrElseTheNextOne) {
    auto line = openCable();
    ASSERT_NE(line, nullptr);
    std::uint8_t buffer[16];
    // A wake-up before the read: the read returns at once, and the wake-up is used up by it.
    line->wake();
    auto begin = SerialLine::Clock::now();
    EXPECT_EQ(line->read(buffer, begin + 5s).status, SerialLine::ReadStatus::Woken);
    EXPECT_LT(SerialLine::Clock::now() - begin, 100ms);
    EXPECT_EQ(line->read(buffer, SerialLine::Clock::now() + 50ms).status, SerialLine::ReadStatus::Timeout);

    // A wake-up from another thread during a long wait.
    begin = SerialLine::Clock::now();
    auto reader = std::async(std::launch::async, [&] { return line->read(buffer, begin + 10s); });
    line->wake();
    ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(reader.get().status, SerialLine::ReadStatus::Woken);

    // The read left pending by the wake-up still delivers the bytes that come afterwards.
    ASSERT_EQ(line->write(VERSION_REQUEST, 500ms), VERSION_REQUEST.size());
    EXPECT_EQ(readBytes(*line, VERSION_ANSWER.size(), 64), VERSION_ANSWER);
}

TEST(WindowsSerialLine, ClosingWithAReadPendingFreesThePort) {
    {
        auto line = openCable();
        ASSERT_NE(line, nullptr);
        std::uint8_t byte = 0;
        EXPECT_EQ(line->read({&byte, 1}, SerialLine::Clock::now() + 20ms).status,
                  SerialLine::ReadStatus::Timeout); // leaves its one-byte read pending
    }
    auto again = openCable();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->write(VERSION_REQUEST, 500ms), VERSION_REQUEST.size());
    EXPECT_EQ(readBytes(*again, VERSION_ANSWER.size(), 64), VERSION_ANSWER);
}

} // namespace
