#include "platform/SerialLine.h"
#include "platform/PortName.h"

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::SerialLine;
using Bytes = std::vector<std::uint8_t>;
using Status = SerialLine::ReadStatus;
using Clock = SerialLine::Clock;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<SerialLine> openLine(const std::string& p_name) {
    return SerialLine::open(p_name).line;
}

// A line on a fresh, cooked pseudo-terminal.
class LineOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        m_pty.cook();
        m_line = openLine(m_pty.slavePath());
        ASSERT_NE(m_line, nullptr);
    }

    // Reads until p_count bytes came or the deadline passed.
    Bytes readBytes(std::size_t p_count, Clock::duration p_within) {
        const Clock::time_point deadline = Clock::now() + p_within;
        Bytes got;
        std::array<std::uint8_t, 512> buffer{};
        while (got.size() < p_count) {
            const SerialLine::ReadResult result = m_line->read(buffer, deadline);
            if (result.status != Status::Data) {
                break;
            }
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(result.count));
        }
        return got;
    }

    PtyPair m_pty;
    std::unique_ptr<SerialLine> m_line;
};

TEST(SerialLine, PortNamesMapToDevicePaths) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},  {"com2", "/dev/ttyS1"},       {"CoM10", "/dev/ttyS9"},
        {"COM9999", "/dev/ttyS9998"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"./relative/x", "./relative/x"},
        {"COM0", ""},            {"COM01", ""},           {"COM", ""},
        {"COM10000", ""},        {"COM1a", ""},           {"LPT1", ""},
        {"", ""},                {" COM1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialLine::devicePath(c.name), c.path) << '"' << c.name << '"';
    }
}

TEST(SerialLine, OpenFailsForWhatIsNoFreePortAndSaysWhy) {
    PtyPair pty;
    const std::unique_ptr<SerialLine> holder = openLine(pty.slavePath());
    ASSERT_NE(holder, nullptr);
    const SerialLine::OpenResult second = SerialLine::open(pty.slavePath());
    EXPECT_EQ(second.line, nullptr) << "the port is held";
    EXPECT_FALSE(second.reason.empty());

    const SerialLine::OpenResult missing = SerialLine::open("/dev/velkor-no-such-port");
    EXPECT_EQ(missing.line, nullptr);
    EXPECT_EQ(missing.reason, "No such file or directory");
    const SerialLine::OpenResult notAName = SerialLine::open("LPT1");
    EXPECT_EQ(notAName.line, nullptr);
    EXPECT_EQ(notAName.reason, platform::NOT_A_PORT_NAME);
    EXPECT_EQ(SerialLine::open("/dev/null").line, nullptr) << "not a terminal";
}

TEST(SerialLine, ClosingTheLineFreesThePortAtOnce) {
    PtyPair pty;
    std::unique_ptr<SerialLine> line = openLine(pty.slavePath());
    ASSERT_NE(line, nullptr);
    line.reset();
    EXPECT_NE(openLine(pty.slavePath()), nullptr);
}

TEST_F(LineOnPty, EveryByteValuePassesBothWays) {
    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    m_pty.send(all);
    EXPECT_EQ(readBytes(all.size(), 5s), all);
    EXPECT_EQ(m_line->write(all, 1s), all.size());
    EXPECT_EQ(m_pty.receive(all.size(), 5s), all);
}

TEST_F(LineOnPty, AReadEndsAtItsDeadlineOnASilentLineAndAtOnceWithBytesThere) {
    std::array<std::uint8_t, 16> buffer{};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m_line->read(buffer, start + 50ms).status, Status::Timeout);
    EXPECT_GE(Clock::now(), start + 50ms);

    m_pty.send({1, 2, 3});
    const Clock::time_point before = Clock::now();
    const SerialLine::ReadResult got = m_line->read(buffer, before + 10s);
    EXPECT_EQ(got.status, Status::Data);
    EXPECT_GE(got.count, 1u);
    EXPECT_LT(Clock::now() - before, 5s);
}

TEST_F(LineOnPty, WakeEndsAReadInProgressAndOneWakeUpIsTakenOnce) {
    std::array<std::uint8_t, 16> buffer{};
    auto reading = std::async(std::launch::async, [&] { return m_line->read(buffer, Clock::now() + 30s); });
    // Whether the wake-up comes before the read waits or during its wait, the read ends with it.
    m_line->wake();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get().status, Status::Woken);
    EXPECT_EQ(m_line->read(buffer, Clock::now() + 20ms).status, Status::Timeout) << "the wake-up is spent";

    m_line->wake();
    m_line->wake();
    EXPECT_EQ(m_line->read(buffer, Clock::now() + 10s).status, Status::Woken);
    EXPECT_EQ(m_line->read(buffer, Clock::now() + 20ms).status, Status::Timeout) << "two wake-ups, one return";
}

TEST_F(LineOnPty, AHungUpLineReportsItAtOnceAndTakesNoWrites) {
    m_pty.closeMaster();
    std::array<std::uint8_t, 16> buffer{};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(m_line->read(buffer, start + 10s).status, Status::HungUp);
    EXPECT_LT(Clock::now() - start, 5s);
    const Bytes frame{0xFE, 0x02, 0x00, 0x00, 0x00};
    EXPECT_LT(m_line->write(frame, 200ms), frame.size());
}

TEST_F(LineOnPty, AWriteThatCannotDrainGivesUpShortAtItsTimeout) {
    // Nobody reads the master: the line fills and stays full.
    const Bytes bytes(1 << 20, 0x5A);
    const Clock::time_point start = Clock::now();
    const std::size_t written = m_line->write(bytes, 300ms);
    const Clock::duration elapsed = Clock::now() - start;
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bytes.size());
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 3s);
}

TEST_F(LineOnPty, OneThreadReadsWhileAnotherWrites) {
    // The master echoes what the line writes; the line's reader must get back every byte.
    const std::size_t total = 32 * 1024;
    Bytes sent(total);
    for (std::size_t i = 0; i < total; ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto writer = std::async(std::launch::async, [&] {
        std::size_t done = 0;
        while (done < total) {
            const std::size_t n = m_line->write(
                std::span<const std::uint8_t>(sent).subspan(done, std::min<std::size_t>(100, total - done)), 5s);
            if (n == 0) {
                return done;
            }
            done += n;
        }
        return done;
    });
    auto reader = std::async(std::launch::async, [&] { return readBytes(total, 20s); });
    std::size_t echoed = 0;
    while (echoed < total) {
        const Bytes chunk = m_pty.receive(std::min<std::size_t>(512, total - echoed), 5s);
        if (chunk.empty()) {
            break;
        }
        m_pty.send(chunk);
        echoed += chunk.size();
    }
    EXPECT_EQ(writer.get(), total);
    EXPECT_EQ(reader.get(), sent);
}

} // namespace
