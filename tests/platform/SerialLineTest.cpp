#include "adapter/SerialPort.h"

#include "PtyPair.h"
#include "errors/InvalidParameter.h"
#include "errors/ResourceFailure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using velkorrp::LineSettings;
using velkorrp::SerialPort;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

constexpr const char* OPEN_FAILED = "The given serial communication port could not be opened.";
using Clock = std::chrono::steady_clock;

std::string openFailure(const std::string& p_name) {
    try {
        SerialPort port(p_name, 115200);
    } catch (const ResourceFailure& error) {
        return error.message();
    }
    return "opened";
}

Bytes everyByteValue() {
    Bytes bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// A port on a fresh, cooked pseudo-terminal, with the serial device's timeouts.
class SerialPortOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        m_pty.cook();
        m_port = std::make_unique<SerialPort>(m_pty.slavePath(), 115200);
        m_port->setReadTimeout(5);
        m_port->setWriteTimeout(500, 0);
    }

    std::int32_t readOne(std::uint8_t& p_byte) { return m_port->read(&p_byte, 1); }

    PtyPair m_pty;
    std::unique_ptr<SerialPort> m_port;
};

} // namespace

TEST(SerialPortTest, PortNamesMapToDevicePaths) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM10", "/dev/ttyS9"},
        {"com2", "/dev/ttyS1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {" /dev/ttyS0", " /dev/ttyS0"},
        {"COM0", ""},
        {"COM", ""},
        {"COM01", ""},
        {"COM1 ", ""},
        {"COMx", ""},
        {"ttyS0", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SerialPort::devicePath(c.name), c.path) << '"' << c.name << '"';
    }
}

TEST(SerialPortTest, OpenFailsForWhatIsNoFreePort) {
    PtyPair pty;
    SerialPort holder(pty.slavePath(), 115200);
    const std::string names[] = {
        pty.slavePath(),       // held by another port
        " " + pty.slavePath(), // the blank is part of the name
        "/dev/no-such-port",   "COM0", "not-a-port",
        "/dev/null", // no terminal
    };
    for (const std::string& name : names) {
        EXPECT_EQ(openFailure(name), OPEN_FAILED) << '"' << name << '"';
    }
}

TEST(SerialPortTest, OpenFailsForAnUnknownBaudRate) {
    PtyPair pty;
    try {
        SerialPort port(pty.slavePath(), 12345);
        FAIL() << "opened";
    } catch (const ResourceFailure& error) {
        EXPECT_EQ(error.message(), "SetCommState failed.");
    }
    // The failed construction gave the port back.
    EXPECT_NO_THROW(SerialPort(pty.slavePath(), 115200));
}

TEST(SerialPortTest, DestroyingThePortFreesItAtOnce) {
    PtyPair pty;
    auto port = std::make_unique<SerialPort>(pty.slavePath(), 115200);
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); // root passes TIOCEXCL
    ASSERT_GE(other, 0);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    port.reset();
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the exclusive flag outlived the port";
    ::close(other);
    EXPECT_NO_THROW(port = std::make_unique<SerialPort>(pty.slavePath(), 115200));
}

TEST(SerialPortTest, VerifyConfigurationRefusals) {
    const struct {
        std::uint8_t byteSize;
        std::uint8_t stopBits;
        std::uint8_t parity;
        const char* message; // null: accepted
        const char* parameter;
    } cases[] = {
        {8, 0, 0, nullptr, nullptr},
        {5, 2, 2, nullptr, nullptr},
        {7, 0, 1, nullptr, nullptr},
        {4, 0, 0, "The given data size was invalid.", "aConfiguration.ByteSize"},
        {9, 0, 0, "The given data size was invalid.", "aConfiguration.ByteSize"},
        {16, 0, 0, "The given data size was invalid.", "aConfiguration.ByteSize"},
        {8, 1, 0, "The given stop bits was invalid.", "aConfiguration.StopBits"},
        {8, 3, 0, "The given stop bits was invalid.", "aConfiguration.StopBits"},
        {8, 0, 5, "The given parity was invalid.", "aConfiguration.Parity"},
        {16, 1, 5, "The given data size was invalid.",
         "aConfiguration.ByteSize"}, // data size is checked first
        {8, 1, 5, "The given stop bits was invalid.", "aConfiguration.StopBits"}, // then stop bits
#ifdef CMSPAR
        {8, 0, 3, nullptr, nullptr},
        {8, 0, 4, nullptr, nullptr},
#else
        {8, 0, 3, "The given parity was invalid.", "aConfiguration.Parity"},
#endif
    };
    for (const auto& c : cases) {
        const LineSettings settings{115200, c.byteSize, c.parity, c.stopBits};
        const std::string label =
            std::to_string(c.byteSize) + "/" + std::to_string(c.stopBits) + "/" + std::to_string(c.parity);
        if (c.message == nullptr) {
            EXPECT_NO_THROW(SerialPort::verifyConfiguration(settings)) << label;
            continue;
        }
        try {
            SerialPort::verifyConfiguration(settings);
            ADD_FAILURE() << label << " accepted";
        } catch (const InvalidParameter& error) {
            EXPECT_EQ(error.message(), c.message) << label;
            EXPECT_EQ(error.parameterName(), c.parameter) << label;
            EXPECT_EQ(error.methodName(), "SerialPort::verifyConfiguration") << label;
            EXPECT_EQ(error.errorCode(), NO_ERROR_CODE) << label;
        }
    }
}

TEST_F(SerialPortOnPty, StateIsSetAndReadBack) {
    LineSettings settings;
    m_port->getState(settings);
    EXPECT_EQ(settings.baudRate, 115200U);
    EXPECT_EQ(settings.byteSize, 8);
    EXPECT_EQ(settings.parity, 0);
    EXPECT_EQ(settings.stopBits, 0);

    const LineSettings wanted{9600, 8, 0, 2};
    m_port->setState(wanted);
    m_port->getState(settings);
    EXPECT_EQ(settings.baudRate, 9600U);
    EXPECT_EQ(settings.byteSize, 8);
    EXPECT_EQ(settings.parity, 0);
    EXPECT_EQ(settings.stopBits, 2);

    // A pseudo-terminal keeps 8 data bits without parity whatever it is told; the read-back sees that
    // and puts the settings before back.
    try {
        m_port->setState(LineSettings{4800, 7, 1, 0});
        FAIL() << "a pseudo-terminal took 7 data bits with parity";
    } catch (const ResourceFailure& error) {
        EXPECT_EQ(error.message(), "SetCommState failed.");
    }

    // A refused setting changes nothing.
    EXPECT_THROW(m_port->setState(LineSettings{19200, 8, 0, 1}), InvalidParameter);
    m_port->getState(settings);
    EXPECT_EQ(settings.baudRate, 9600U);
    EXPECT_EQ(settings.stopBits, 2);
}

TEST_F(SerialPortOnPty, EveryByteValuePassesBothWays) {
    const Bytes bytes = everyByteValue();
    ASSERT_EQ(m_port->write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 256);
    EXPECT_EQ(m_pty.receive(bytes.size(), 5s), bytes);

    m_pty.send(bytes);
    m_port->setReadTimeout(5000);
    Bytes received;
    while (received.size() < bytes.size()) {
        std::uint8_t chunk[64];
        const std::int32_t got = m_port->read(chunk, sizeof chunk);
        ASSERT_GT(got, 0) << "after " << received.size() << " bytes";
        received.insert(received.end(), chunk, chunk + got);
    }
    EXPECT_EQ(received, bytes);
}

TEST_F(SerialPortOnPty, ReadOnASilentLineTimesOut) {
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    EXPECT_EQ(readOne(byte), 0);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 5ms);
    EXPECT_LT(elapsed, 1s);
}

TEST_F(SerialPortOnPty, ReadReturnsWhatIsThereWithoutWaitingOutItsTimeout) {
    m_port->setReadTimeout(3000);
    m_pty.send({0x11, 0x22, 0x33});
    const auto start = Clock::now();
    std::uint8_t bytes[3] = {};
    for (std::uint8_t& byte : bytes) {
        ASSERT_EQ(readOne(byte), 1);
    }
    EXPECT_EQ(bytes[0], 0x11);
    EXPECT_EQ(bytes[1], 0x22);
    EXPECT_EQ(bytes[2], 0x33);

    // A larger read takes what is there and comes back.
    m_pty.send({0x44, 0x55});
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(m_port->read(buffer, sizeof buffer), 2);
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST_F(SerialPortOnPty, WithoutTimeoutsReadWaitsForEveryByte) {
    m_port->clearReadTimeouts();
    std::uint8_t buffer[3] = {};
    auto reading = std::async(std::launch::async, [&] { return m_port->read(buffer, 3); });
    m_pty.send({0x01});
    EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
    m_pty.send({0x02, 0x03});
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reading.get(), 3);
    EXPECT_EQ(buffer[2], 0x03);
}

TEST_F(SerialPortOnPty, WriteThatCannotDrainGivesUpShort) {
    // Nobody reads the master: the line fills and stays full.
    const Bytes bytes(1 << 20, 0x5A);
    const auto start = Clock::now();
    const std::int32_t written = m_port->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    const auto elapsed = Clock::now() - start;
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<std::int32_t>(bytes.size()));
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 3s);
}

TEST_F(SerialPortOnPty, HungUpLineNeitherSpinsNorTakesWrites) {
    m_pty.closeMaster();
    int reads = 0;
    std::uint8_t byte = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < 1s) {
        ASSERT_EQ(readOne(byte), 0);
        ++reads;
    }
    // Each read lasts its full 5 ms: at most 200 in a second.
    EXPECT_LE(reads, 201);
    EXPECT_GE(reads, 20);

    const Bytes frame{0xFE, 0x02, 0x00, 0x00, 0x00};
    std::int32_t written = -1;
    try {
        written = m_port->write(frame.data(), static_cast<std::uint32_t>(frame.size()));
    } catch (const ResourceFailure&) {
        written = -1;
    }
    EXPECT_LT(written, static_cast<std::int32_t>(frame.size()));
}

TEST_F(SerialPortOnPty, OneThreadReadsWhileAnotherWrites) {
    // The master echoes what the port writes; the port's reader must get back every byte.
    const std::size_t total = 32 * 1024;
    Bytes sent(total);
    for (std::size_t i = 0; i < total; ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto writer = std::async(std::launch::async, [&] {
        std::size_t done = 0;
        while (done < total) {
            const std::int32_t n = m_port->write(
                sent.data() + done, static_cast<std::uint32_t>(std::min<std::size_t>(100, total - done)));
            if (n <= 0) {
                return done;
            }
            done += static_cast<std::size_t>(n);
        }
        return done;
    });
    auto reader = std::async(std::launch::async, [&] {
        Bytes got;
        int silent = 0;
        while (got.size() < total && silent < 400) { // two seconds without a byte ends it
            std::uint8_t byte = 0;
            if (m_port->read(&byte, 1) == 1) {
                got.push_back(byte);
                silent = 0;
            } else {
                ++silent;
            }
        }
        return got;
    });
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
