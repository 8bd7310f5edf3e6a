#include "adapter/client/ClientTable.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

using velkorrp::AdapterError;
using velkorrp::Client;
using velkorrp::DeviceInformation;
using velkorrp::ClientTable;
using velkorrp::ProtocolInformation;

constexpr auto DEADLINE = std::chrono::seconds(10);

// Three cables (ids 1, 2, 3) and two protocols.
std::unique_ptr<const velkorrp::VendorInformation> threeDevices() {
    std::string text = "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
                       "Devices=1,2,3\nProtocols=0,6\n"
                       "[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1\n"
                       "[ProtocolInformation6]\nProtocolDescription=d\nProtocolString=J1708\nDevices=1\n";
    for (int id = 1; id <= 3; ++id) {
        text += "[DeviceInformation" + std::to_string(id) + "]\nDeviceID=" + std::to_string(id) +
                "\nDeviceDescription=d\nDeviceName=n\nDeviceParams=COM" + std::to_string(id) + "\n";
    }
    return velkorrp::VendorInformation::read(platform::IniFile::fromText(text));
}

// What every fake device of one test does and records. A call throws `failure` when set.
struct Script {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void()> failure;      // thrown by send, read and command
    std::function<void()> closeFailure; // thrown by close
    std::int16_t closeResult = 0;       // returned by close
    bool holdReads = false;             // read waits until released
    int readsInside = 0;
    int closes = 0;
    int destroyed = 0;
    bool destroyedWhileReading = false;

    void release() {
        const std::lock_guard<std::mutex> guard(lock);
        holdReads = false;
        changed.notify_all();
    }
    // Waits (with a deadline) until p_condition holds.
    bool waitFor(const std::function<bool()>& p_condition) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, DEADLINE, p_condition);
    }
};

class FakeClient : public Client {
public:
    FakeClient(Script& p_script, const DeviceInformation& p_device, const ProtocolInformation& p_protocol,
               void* p_window, std::int32_t p_tx, std::int32_t p_rx, bool p_packetizing)
        : Client(p_device, p_protocol, p_window, p_tx, p_rx, p_packetizing), m_script(p_script) {}
    ~FakeClient() override {
        const std::lock_guard<std::mutex> guard(m_script.lock);
        ++m_script.destroyed;
        m_script.destroyedWhileReading = m_script.readsInside > 0;
        m_script.changed.notify_all();
    }
    std::int16_t close() override {
        {
            const std::lock_guard<std::mutex> guard(m_script.lock);
            ++m_script.closes;
        }
        if (m_script.closeFailure) {
            m_script.closeFailure();
        }
        return m_script.closeResult;
    }
    std::int16_t send(const std::uint8_t*, std::int16_t p_size, std::int16_t, std::int16_t) override {
        fail();
        return static_cast<std::int16_t>(p_size == 99 ? 0 : p_size);
    }
    std::int16_t read(std::uint8_t* p_buffer, std::int16_t, std::int16_t) override {
        std::unique_lock<std::mutex> guard(m_script.lock);
        ++m_script.readsInside;
        m_script.changed.notify_all();
        m_script.changed.wait(guard, [this] { return !m_script.holdReads; });
        --m_script.readsInside;
        guard.unlock();
        fail();
        p_buffer[0] = 0x5a;
        return 1;
    }
    std::int16_t command(std::int16_t p_number, std::uint8_t*, std::int16_t) override {
        fail();
        return p_number;
    }

private:
    void fail() const {
        if (m_script.failure) {
            m_script.failure();
        }
    }
    Script& m_script;
};

ClientTable::ClientFactory fakes(Script& p_script) {
    return
        [&p_script](const std::shared_ptr<velkorrp::Cable>& p_cable, const ProtocolInformation& p_protocol, void* p_window,
                    std::int32_t p_tx, std::int32_t p_rx, bool p_packetizing) -> std::shared_ptr<Client> {
            return std::make_shared<FakeClient>(p_script, p_cable->deviceInformation(), p_protocol, p_window, p_tx, p_rx,
                                                p_packetizing);
        };
}

std::int16_t connect(ClientTable& p_manager, std::int16_t p_deviceId, const char* p_protocol = "J1939") {
    return p_manager.connect(nullptr, p_deviceId, p_protocol, 0, 0, 0);
}

TEST(ClientTable, ConnectChecksInTheDescribedOrder) {
    Script script;
    ClientTable manager(threeDevices(), fakes(script));
    ASSERT_EQ(manager.clientCapacity(), 128);

    struct Case {
        std::int16_t deviceId;
        const char* protocol;
        std::int16_t expected;
    };
    // Step by step: protocol (136) before device (134) before in-use (135); ids fill from 0.
    const Case cases[] = {
        {9, "NOPE", ERR_INVALID_PROTOCOL},
        {9, nullptr, ERR_INVALID_PROTOCOL},
        {1, "j1939", ERR_INVALID_PROTOCOL},
        {9, "J1939", ERR_INVALID_DEVICE},
        {1, "J1939", 0},
        {1, "J1708", ERR_DEVICE_IN_USE},
        {1, "J1939", 1},
        {2, "J1708", 2},
        {3, "J1939", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(connect(manager, c.deviceId, c.protocol), c.expected)
            << c.deviceId << " " << (c.protocol != nullptr ? c.protocol : "(null)");
    }

    // The lowest free id is reused; a cable whose clients all left takes another link mode.
    EXPECT_EQ(manager.disconnect(1), 0);
    EXPECT_EQ(manager.disconnect(0), 0);
    EXPECT_EQ(connect(manager, 1, "J1708"), 0);
    EXPECT_EQ(connect(manager, 1, "J1708"), 1);
    EXPECT_EQ(connect(manager, 1, "J1939"), ERR_DEVICE_IN_USE);
}

// Every protocol section the library serves, on one cable.
std::unique_ptr<const velkorrp::VendorInformation> everyProtocol() {
    std::string text = "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
                       "Devices=1\nProtocols=0,1,3,6,7,8,9,10\n"
                       "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=COM1\n";
    const std::pair<int, const char*> sections[] = {{0, "J1939"}, {1, "CAN"}, {3, "CAN3"}, {6, "J1708"},
                                                    {7, "ALDL"}, {8, "J1708HS"}, {9, "J1708M7"},
                                                    {10, "ISO15765"}};
    for (const auto& [section, name] : sections) {
        text += "[ProtocolInformation" + std::to_string(section) + "]\nProtocolDescription=d\nProtocolString=" + name +
                "\nDevices=1\n";
    }
    return velkorrp::VendorInformation::read(platform::IniFile::fromText(text));
}

// Who may join a cable in use: clients whose protocols run the same link mode, but never beside a
// protocol that switches the cable's mode (high-speed J1708, sections 8 and 9).
TEST(ClientTable, ClientsOfOneLinkModeShareACable) {
    struct Case {
        const char* first;
        const char* second;
        bool shares;
    };
    const Case cases[] = {
        {"J1939", "J1939", true},    {"J1939", "CAN", true},       {"CAN", "CAN3", true},
        {"J1708", "J1708", true},    {"ALDL", "ALDL", true},       {"J1939", "J1708", false},
        {"ALDL", "J1939", false},    {"J1708", "J1708HS", false},  {"J1708HS", "J1708", false},
        {"J1708HS", "J1708HS", false}, {"J1708M7", "J1708M7", false}, {"J1708", "J1708M7", false},
        {"ISO15765", "J1939", true}, {"CAN", "ISO15765", true}, {"ISO15765", "ISO15765", true},
        {"ISO15765", "J1708", false},
    };
    for (const Case& c : cases) {
        Script script;
        ClientTable manager(everyProtocol(), fakes(script));
        ASSERT_EQ(connect(manager, 1, c.first), 0) << c.first;
        EXPECT_EQ(connect(manager, 1, c.second), c.shares ? 1 : ERR_DEVICE_IN_USE) << c.first << " then " << c.second;
    }
}

// Protocol names with parameters, as RP1210C hosts write them: a rate and a channel the cable has
// connect, anything else answers 136, and the client table keeps the reason for the host to ask.
TEST(ClientTable, ProtocolNamesWithTheCablesRateAndChannelConnect) {
    const std::string longName(4096, 'A');
    const std::string longBaud = "J1939:Baud=Auto" + std::string(200, ',');
    struct Case {
        std::string name;
        std::int16_t deviceId;
        std::int16_t expected; // 0: connects
        const char* reason;    // part of the kept sentence; "" for no sentence
    };
    const char* const rate = "250 kbit/s only: Baud=250, Baud=250000 or Baud=Auto.";
    const char* const grammar = "Baud= and Channel= items";
    const Case cases[] = {
        // Accepted: every protocol, each form of the rate, in any order.
        {"J1939", 1, 0, ""},
        {"J1939:Baud=250", 1, 0, ""},
        {"J1939:Baud=250000", 1, 0, ""},
        {"J1939:Baud=Auto", 1, 0, ""},
        {"J1939:baud=AUTO", 1, 0, ""},
        {"J1939:Baud=Auto,Channel=1", 1, 0, ""},
        {"J1939:Channel=1,Baud=250", 1, 0, ""},
        {"J1939:Channel=1", 1, 0, ""},
        {"CAN:Baud=250000,Channel=1", 1, 0, ""},
        {"CAN3:Baud=250", 1, 0, ""},
        {"J1708:Baud=9600", 1, 0, ""},
        {"J1708:Baud=Auto,Channel=1", 1, 0, ""},
        {"J1708HS:Baud=9600", 1, 0, ""},
        {"ALDL:Baud=8192", 1, 0, ""},
        {"ISO15765:Baud=250", 1, 0, ""},
        {"ISO15765:Baud=250000,Channel=1", 1, 0, ""},
        {"ISO15765:Channel=1,Baud=Auto", 1, 0, ""},
        // A rate or a channel the cable does not have.
        {"CAN:Baud=500000,Channel=1", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939:Baud=500", 1, ERR_INVALID_PROTOCOL, "The cable runs J1939 at 250 kbit/s only"},
        {"J1939:Baud=0250", 1, 0, ""},
        {"J1939:Baud=125000", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939:Channel=2,Baud=250", 1, ERR_INVALID_PROTOCOL, "The cable has one J1939 channel: Channel=1."},
        {"J1939:Channel=0", 1, ERR_INVALID_PROTOCOL, "Channel=1."},
        {"J1708:Baud=9", 1, ERR_INVALID_PROTOCOL, "9600 bit/s only: Baud=9600 or Baud=Auto."},
        {"J1708:Baud=19200", 1, ERR_INVALID_PROTOCOL, "9600 bit/s"},
        {"ALDL:Baud=8", 1, ERR_INVALID_PROTOCOL, "8192 bit/s"},
        {"ISO15765:Baud=500", 1, ERR_INVALID_PROTOCOL, "The cable runs ISO15765 at 250 kbit/s only"},
        {"ISO15765:Channel=2", 1, ERR_INVALID_PROTOCOL, "The cable has one ISO15765 channel: Channel=1."},
        // Not in the grammar.
        {"J1939:", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Baud", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Baud=", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939:Baud=Auto ", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939: Baud=Auto", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Baud=Auto,", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:,Baud=Auto", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Baud=250,,Channel=1", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Baud=250,Baud=250", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Channel=1,Channel=1", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Baud=Auto:x", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939:SampleLocation=80", 1, ERR_INVALID_PROTOCOL, grammar},
        {"J1939:Baud=+250", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939:Baud=-250", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939:Baud=250000000000000000000", 1, ERR_INVALID_PROTOCOL, rate},
        {"J1939:Channel=4294967297", 1, ERR_INVALID_PROTOCOL, "Channel=1."},
        {longBaud, 1, ERR_INVALID_PROTOCOL, grammar},
        // No such protocol: nothing to say beyond the code's own text.
        {"NOPE:Baud=250", 1, ERR_INVALID_PROTOCOL, ""},
        {"j1939:Baud=250", 1, ERR_INVALID_PROTOCOL, ""},
        {":Baud=250", 1, ERR_INVALID_PROTOCOL, ""},
        {longName, 1, ERR_INVALID_PROTOCOL, ""},
        {longName + ":Baud=Auto", 1, ERR_INVALID_PROTOCOL, ""},
        // Parameters are checked before the device, as the name is.
        {"J1939:Baud=250", 9, ERR_INVALID_DEVICE, ""},
        {"J1939:Baud=500", 9, ERR_INVALID_PROTOCOL, rate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 60));
        Script script;
        ClientTable manager(everyProtocol(), fakes(script));
        // A failure from before must not show through a later one.
        ASSERT_EQ(connect(manager, 1, "J1939:Baud=1"), ERR_INVALID_PROTOCOL);
        const std::int16_t result = connect(manager, c.deviceId, c.name.c_str());
        // A connect has no client id: the process's last failed connect is told for an id not connected.
        const ClientTable::FailureReport failure =
            manager.failureReport(c.expected, 99).value_or(ClientTable::FailureReport{c.expected, -1, {}});
        if (c.expected == 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(manager.disconnect(result), 0);
            continue;
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(failure.code, c.expected);
        if (*c.reason == '\0') {
            EXPECT_EQ(failure.text, "");
        } else {
            EXPECT_NE(failure.text.find(c.reason), std::string::npos) << failure.text;
        }
    }
}

// A section without a framer takes no parameters: there is no bus to name a rate of.
TEST(ClientTable, ParametersOfAProtocolTheCableDoesNotRunAreRefused) {
    const std::string text =
        "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
        "Devices=1\nProtocols=2\n"
        "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=COM1\n"
        "[ProtocolInformation2]\nProtocolDescription=d\nProtocolString=OTHER\nDevices=1\n";
    Script script;
    ClientTable manager(velkorrp::VendorInformation::read(platform::IniFile::fromText(text)), fakes(script));
    EXPECT_EQ(connect(manager, 1, "OTHER:Baud=Auto"), ERR_INVALID_PROTOCOL);
    const std::optional<ClientTable::FailureReport> failure = manager.failureReport(ERR_INVALID_PROTOCOL, 99);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text, "The cable does not run OTHER, so it takes no parameters after its name.");
    EXPECT_EQ(failure->code, ERR_INVALID_PROTOCOL);
}

TEST(ClientTable, SixteenClientsShareACableAndTheSeventeenthIsRefused) {
    Script script;
    ClientTable manager(threeDevices(), fakes(script));
    for (std::int16_t id = 0; id < ClientTable::MAX_CLIENTS_PER_CABLE; ++id) {
        ASSERT_EQ(connect(manager, 1), id);
    }
    EXPECT_EQ(connect(manager, 1), ERR_CLIENT_AREA_FULL);
    // Another cable has room of its own; a place given back is taken again.
    EXPECT_EQ(connect(manager, 2), 16);
    EXPECT_EQ(manager.disconnect(5), 0);
    EXPECT_EQ(connect(manager, 1), 5);
    EXPECT_EQ(connect(manager, 1), ERR_CLIENT_AREA_FULL);
}

// Commands 0 and 29 concern a device's clients together: the table answers them, the client never sees
// them (a fake answers a command with its number).
TEST(ClientTable, ResetIsForADevicesOnlyClientAndNoFurtherConnectsHoldUntilTheAskerLeaves) {
    Script script;
    ClientTable manager(threeDevices(), fakes(script));
    ASSERT_EQ(connect(manager, 1), 0);
    ASSERT_EQ(connect(manager, 1), 1);
    ASSERT_EQ(connect(manager, 2), 2);
    EXPECT_EQ(manager.sendCommand(RP1210_Reset_Device, 0, nullptr, 0), ERR_MULTIPLE_CLIENTS_CONNECTED);
    EXPECT_EQ(script.closes, 0);
    EXPECT_EQ(manager.sendCommand(RP1210_Reset_Device, 2, nullptr, -5), 0) << "the data are not read";
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(manager.sendCommand(3, 2, nullptr, 0), ERR_INVALID_CLIENT_ID) << "reset disconnects";
    EXPECT_EQ(manager.sendCommand(RP1210_Reset_Device, 9, nullptr, 0), ERR_INVALID_CLIENT_ID);

    EXPECT_EQ(manager.sendCommand(RP1210_Disallow_Further_Connections, 1, nullptr, 0), 0);
    EXPECT_EQ(manager.sendCommand(RP1210_Disallow_Further_Connections, 9, nullptr, 0), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(connect(manager, 1), ERR_CONNECT_NOT_ALLOWED);
    EXPECT_EQ(connect(manager, 1, "J1708"), ERR_CONNECT_NOT_ALLOWED);
    EXPECT_EQ(connect(manager, 2), 2) << "another device is not concerned";
    EXPECT_EQ(manager.disconnect(0), 0);
    EXPECT_EQ(connect(manager, 1), ERR_CONNECT_NOT_ALLOWED) << "only the asker's leaving lifts it";
    // The asker is now the device's only client: its reset is its leaving.
    EXPECT_EQ(manager.sendCommand(RP1210_Reset_Device, 1, nullptr, 0), 0);
    EXPECT_EQ(connect(manager, 1, "J1708"), 0);
    EXPECT_EQ(connect(manager, 1, "J1708"), 1);
    EXPECT_EQ(manager.sendCommand(RP1210_Set_All_Filters_States_to_Pass, 1, nullptr, 0),
              RP1210_Set_All_Filters_States_to_Pass)
        << "other commands reach the client";
}

TEST(ClientTable, FailuresOfDeviceCreationBecomeCodes) {
    std::function<void()> failure;
    ClientTable manager(threeDevices(),
                          [&](const std::shared_ptr<velkorrp::Cable>&, const ProtocolInformation&, void*, std::int32_t,
                              std::int32_t, bool) -> std::shared_ptr<Client> {
                              failure();
                              return nullptr;
                          });
    struct Case {
        const char* name;
        std::function<void()> failure;
        std::int16_t expected;
    };
    const Case cases[] = {
        {"silent cable", [] { throw AdapterError{ERR_HARDWARE_NOT_RESPONDING, "f"}; }, ERR_HARDWARE_NOT_RESPONDING},
        {"port", [] { throw AdapterError{ERR_COM_PORT_NOT_OPENED, "f"}; }, ERR_COM_PORT_NOT_OPENED},
        {"memory", [] { throw std::bad_alloc(); }, ERR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        failure = c.failure;
        EXPECT_EQ(connect(manager, 1), c.expected) << c.name;
    }
    // Nothing was stored: every slot is still free.
    EXPECT_EQ(manager.disconnect(0), ERR_INVALID_CLIENT_ID);
    // Any other failure is left to the export's catch-all.
    failure = [] { throw std::runtime_error("unforeseen"); };
    EXPECT_THROW(connect(manager, 1), std::runtime_error);
}

TEST(ClientTable, AnUnreadableConfigurationRefusesEveryConnect) {
    Script script;
    ClientTable manager(velkorrp::VendorInformation::read(platform::IniFile()), fakes(script));
    EXPECT_FALSE(manager.isInitialized());
    EXPECT_EQ(manager.clientCapacity(), 0);
    EXPECT_EQ(connect(manager, 1), ERR_DLL_NOT_INITIALIZED);
    EXPECT_EQ(manager.disconnect(0), ERR_INVALID_CLIENT_ID);
    EXPECT_EQ(manager.readMessage(0, nullptr, 0, 0), -ERR_INVALID_CLIENT_ID);
}

TEST(ClientTable, BadClientIdsAreRefusedByEveryOperation) {
    Script script;
    ClientTable manager(threeDevices(), fakes(script));
    ASSERT_EQ(connect(manager, 1), 0);
    std::uint8_t data[4] = {};
    for (const std::int16_t id : {std::int16_t{-1}, std::int16_t{1}, std::int16_t{3}, std::int16_t{32767}}) {
        EXPECT_EQ(manager.sendMessage(id, data, 4, 0, 0), ERR_INVALID_CLIENT_ID) << id;
        EXPECT_EQ(manager.sendCommand(3, id, data, 4), ERR_INVALID_CLIENT_ID) << id;
        EXPECT_EQ(manager.readMessage(id, data, 4, 0), -ERR_INVALID_CLIENT_ID) << id;
        EXPECT_EQ(manager.disconnect(id), ERR_INVALID_CLIENT_ID) << id;
    }
    // The valid client reaches its device, which returns its own results unchanged.
    EXPECT_EQ(manager.sendMessage(0, data, 4, 0, 0), 4);
    EXPECT_EQ(manager.sendCommand(17, 0, data, 0), 17);
    EXPECT_EQ(manager.readMessage(0, data, 4, 0), 1);
    EXPECT_EQ(data[0], 0x5a);
}

TEST(ClientTable, FailuresInsideTheDeviceBecomeCodes) {
    Script script;
    ClientTable manager(threeDevices(), fakes(script));
    ASSERT_EQ(connect(manager, 1), 0);
    struct Case {
        const char* name;
        std::function<void()> failure;
        std::int16_t expected;
    };
    const Case cases[] = {
        {"memory", [] { throw std::bad_alloc(); }, ERR_NOT_ENOUGH_MEMORY},
        {"adapter error", [] { throw AdapterError{ERR_MESSAGE_TOO_LONG, "f"}; }, ERR_MESSAGE_TOO_LONG},
        {"anything else", [] { throw std::runtime_error("x"); }, ERR_PROCESSING_ERROR},
        {"not even an exception", [] { throw 5; }, ERR_PROCESSING_ERROR},
    };
    std::uint8_t data[4] = {};
    for (const Case& c : cases) {
        script.failure = c.failure;
        EXPECT_EQ(manager.sendMessage(0, data, 4, 0, 0), c.expected) << c.name;
        EXPECT_EQ(manager.sendCommand(3, 0, data, 4), c.expected) << c.name;
        EXPECT_EQ(manager.readMessage(0, data, 4, 0), -c.expected) << c.name;
    }
}

TEST(ClientTable, DisconnectEmptiesTheSlotOnlyAfterASuccessfulClose) {
    Script script;
    ClientTable manager(threeDevices(), fakes(script));
    ASSERT_EQ(connect(manager, 1), 0);

    script.closeResult = ERR_CLIENT_DISCONNECTED;
    EXPECT_EQ(manager.disconnect(0), ERR_CLIENT_DISCONNECTED);
    script.closeResult = 0;
    script.closeFailure = [] { throw std::bad_alloc(); };
    EXPECT_EQ(manager.disconnect(0), ERR_FREE_MEMORY);
    // The client is still there.
    std::uint8_t data[1] = {};
    EXPECT_EQ(manager.sendMessage(0, data, 1, 0, 0), 1);
    EXPECT_EQ(script.destroyed, 0);

    script.closeFailure = nullptr;
    EXPECT_EQ(manager.disconnect(0), 0);
    EXPECT_EQ(script.closes, 3);
    EXPECT_EQ(script.destroyed, 1);
    EXPECT_EQ(manager.sendMessage(0, data, 1, 0, 0), ERR_INVALID_CLIENT_ID);
}

TEST(ClientTable, DestroyingTheManagerClosesEveryClient) {
    Script script;
    {
        ClientTable manager(threeDevices(), fakes(script));
        ASSERT_EQ(connect(manager, 1), 0);
        ASSERT_EQ(connect(manager, 3), 1);
        // A client whose close fails does not stop the others from closing.
        script.closeFailure = [] { throw std::runtime_error("x"); };
        ASSERT_EQ(connect(manager, 2), 2);
    }
    EXPECT_EQ(script.closes, 3);
    EXPECT_EQ(script.destroyed, 3);
}

// A disconnect while a read is inside the device: the device lives until the read has left it, and a
// failure outside the error tree is then reported as a disconnected client (148).
TEST(ClientTable, ADeviceOutlivesTheCallsInsideIt) {
    Script script;
    ClientTable manager(threeDevices(), fakes(script));
    ASSERT_EQ(connect(manager, 1), 0);
    script.holdReads = true;
    script.failure = [] { throw std::runtime_error("stopped"); };

    auto reader = std::async(std::launch::async, [&] {
        std::uint8_t data[4] = {};
        return manager.readMessage(0, data, 4, 1);
    });
    ASSERT_TRUE(script.waitFor([&] { return script.readsInside == 1; }));

    EXPECT_EQ(manager.disconnect(0), 0);
    EXPECT_EQ(script.closes, 1);
    {
        const std::lock_guard<std::mutex> guard(script.lock);
        EXPECT_EQ(script.destroyed, 0); // the reader still holds it
    }
    script.release();
    ASSERT_EQ(reader.wait_for(DEADLINE), std::future_status::ready);
    EXPECT_EQ(reader.get(), -ERR_CLIENT_DISCONNECTED);
    EXPECT_EQ(script.destroyed, 1);
    EXPECT_FALSE(script.destroyedWhileReading);
}

// A connect that waits for its device does not hold up another client's calls.
TEST(ClientTable, ASlowConnectDoesNotStallOtherClients) {
    Script script;
    std::promise<void> letConnectFinish;
    std::shared_future<void> connectMayFinish = letConnectFinish.get_future().share();
    std::promise<void> connectStarted;
    bool firstDevice = true;
    ClientTable manager(threeDevices(),
                          [&](const std::shared_ptr<velkorrp::Cable>& p_cable, const ProtocolInformation& p_protocol,
                              void* p_window, std::int32_t p_tx, std::int32_t p_rx,
                              bool p_packetizing) -> std::shared_ptr<Client> {
                              if (!std::exchange(firstDevice, false)) {
                                  connectStarted.set_value();
                                  connectMayFinish.wait();
                              }
                              return std::make_shared<FakeClient>(script, p_cable->deviceInformation(), p_protocol,
                                                                  p_window, p_tx, p_rx, p_packetizing);
                          });
    ASSERT_EQ(connect(manager, 1), 0);

    auto slowConnect = std::async(std::launch::async, [&] { return connect(manager, 2); });
    ASSERT_EQ(connectStarted.get_future().wait_for(DEADLINE), std::future_status::ready);

    std::uint8_t data[4] = {};
    EXPECT_EQ(manager.sendMessage(0, data, 4, 0, 0), 4);
    EXPECT_EQ(manager.readMessage(0, data, 4, 0), 1);
    EXPECT_EQ(manager.sendCommand(3, 0, data, 0), 3);

    letConnectFinish.set_value();
    ASSERT_EQ(slowConnect.wait_for(DEADLINE), std::future_status::ready);
    EXPECT_EQ(slowConnect.get(), 1);
}

// The reason of a failed connect is kept for the ids that have no client; the next failed connect
// replaces it, whatever its code; a configuration's reason comes with every 128.
TEST(ClientTable, TheLastFailedConnectIsReportedForIdsWithoutAClient) {
    std::function<void()> failure = [] {};
    Script script;
    const ClientTable::ClientFactory working = fakes(script);
    ClientTable manager(threeDevices(), [&](const std::shared_ptr<velkorrp::Cable>& p_cable,
                                            const ProtocolInformation& p_protocol, void* p_window,
                                            std::int32_t p_tx, std::int32_t p_rx, bool p_packetizing) {
        failure();
        return working(p_cable, p_protocol, p_window, p_tx, p_rx, p_packetizing);
    });
    EXPECT_FALSE(manager.failureReport(ERR_COM_PORT_NOT_OPENED, -1)) << "no connect failed yet";
    failure = [] {
        throw AdapterError{ERR_COM_PORT_NOT_OPENED, "f", 13, "Could not open COM1: Permission denied."};
    };
    EXPECT_EQ(connect(manager, 1), ERR_COM_PORT_NOT_OPENED);
    for (const std::int16_t id :
         {std::int16_t{-1}, std::int16_t{0}, std::int16_t{127}, std::int16_t{32767}}) {
        const auto report = manager.failureReport(ERR_COM_PORT_NOT_OPENED, id);
        ASSERT_TRUE(report) << id;
        EXPECT_EQ(report->detail, 13) << id;
        EXPECT_EQ(report->text, "Could not open COM1: Permission denied.") << id;
    }
    EXPECT_FALSE(manager.failureReport(ERR_HARDWARE_NOT_RESPONDING, -1)) << "another code has no reason";
    // A connected client is asked for its own failures, not the process's connects.
    failure = [] {};
    ASSERT_EQ(connect(manager, 1), 0);
    EXPECT_FALSE(manager.failureReport(ERR_COM_PORT_NOT_OPENED, 0));
    EXPECT_TRUE(manager.failureReport(ERR_COM_PORT_NOT_OPENED, 1));
    // A failure with nothing more to say replaces it.
    EXPECT_EQ(connect(manager, 9), ERR_INVALID_DEVICE);
    EXPECT_FALSE(manager.failureReport(ERR_COM_PORT_NOT_OPENED, 1));
    EXPECT_FALSE(manager.failureReport(ERR_INVALID_DEVICE, 1));

    ClientTable unconfigured(nullptr, fakes(script));
    unconfigured.setConfigurationFailure(
        {ERR_DLL_NOT_INITIALIZED, 2, "/etc/VelkorRP.ini: [VendorInformation] has no Name."});
    EXPECT_EQ(connect(unconfigured, 1), ERR_DLL_NOT_INITIALIZED);
    const auto report = unconfigured.failureReport(ERR_DLL_NOT_INITIALIZED, 0);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->detail, 2);
    EXPECT_EQ(report->text, "/etc/VelkorRP.ini: [VendorInformation] has no Name.");
}

} // namespace
