#include "TestSupport.h"

#include "selftest/core/BusCheck.h"
#include "selftest/core/HardwareVersion.h"
#include "selftest/core/TestRunner.h"
#include "selftest/core/Texts.h"

#include "PtyPair.h"
#include "VelkorRP.h"
#include "platform/SerialLine.h"

#include <optional>

namespace selftest::testing {
namespace {

using standin::Bytes;
using standin::ReadItem;
using standin::Script;

Bytes text(const std::string& p_text) {
    return Bytes(p_text.begin(), p_text.end());
}

const Bytes J1708_REQUEST{3, 172, 128, 240, 128};
const Bytes J1939_REQUEST{0x22, 0xFF, 0, 0, 0xF9, 0x21, 10, 1, 0, 0, 0, 0, 0, 0};

const std::string FULL_REPORT = "Start ATATest.\n"
                                "  Connect test was successful.\n"
                                "  Receive test was successful.\n"
                                "  Transmit test was successful.\n"
                                "Stop ATATest.\n"
                                "\n"
                                "Start ALDLTest.\n"
                                "  Connect test was successful.\n"
                                "  Receive test was successful.\n"
                                "  Transmit test was successful.\n"
                                "Stop ALDLTest.\n"
                                "\n"
                                "Start J1939Test.\n"
                                "  Connect test was successful.\n"
                                "  Receive test was successful.\n"
                                "  Transmit test was successful.\n"
                                "Stop J1939Test.\n"
                                "\n";

// The stand-in as a cable with live buses: some traffic after every connect (unless p_traffic is
// false) and the modules' replies to the three test messages.
void cable(Script& p_script, bool p_traffic = true) {
    p_script.onConnect = [p_traffic](const std::string& p_protocol) -> std::vector<ReadItem> {
        if (!p_traffic) {
            return {};
        }
        if (p_protocol == "J1708") {
            return {Script::item({128, 84, 0})};
        }
        if (p_protocol == "ALDL") {
            return {Script::item(text("ABC0000\r\n"))};
        }
        return {Script::item({0x00, 0xF0, 0x00, 3, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8})};
    };
    p_script.onSend = [](const std::string& p_protocol, const Bytes& p_sent) -> std::vector<ReadItem> {
        if (p_protocol == "J1708" && p_sent == J1708_REQUEST) {
            return {Script::item({128, 240, 5})};
        }
        if (p_protocol == "ALDL" && p_sent == text("KHQ")) {
            return {Script::item(text("K-H/KORVELAN\r\n"))};
        }
        if (p_protocol == "J1939" && p_sent == J1939_REQUEST) {
            return {Script::item({0xF9, 0xFF, 0, 6, 33, 255, 10, 1, 0, 0, 0, 0, 0, 0})};
        }
        return {};
    };
}

class RunnerTest : public BusFixture {
protected:
    void SetUp() override {
        BusFixture::SetUp();
        bus(); // loads the stand-in and attaches m_script
    }
    void run(TestRunner& p_runner, std::int16_t p_port = 1) {
        p_runner.start(p_port);
        p_runner.wait();
        EXPECT_FALSE(p_runner.isRunActive());
    }
    void expectLights(LightState p_ata, LightState p_aldl, LightState p_j1939) {
        EXPECT_EQ(m_view.light(BusLight::Ata), p_ata);
        EXPECT_EQ(m_view.light(BusLight::Aldl), p_aldl);
        EXPECT_EQ(m_view.light(BusLight::J1939), p_j1939);
    }

    SettingsFolder m_settings;
    ConfigFolder m_config; // empty unless a test writes a configuration: the reasons do not hang on /etc
    FakeView m_view;
};

TEST_F(RunnerTest, RunAfterAFailedRunStartsCleanAndPassesEveryBus) {
    m_settings.install();
    cable(m_script);
    TestRunner runner(bus(), m_view);
    m_script.connectResult = 142; // first run: the cable does not answer
    run(runner);
    EXPECT_EQ(runner.report(),
              "Start ATATest.\n  Connect test failed (Hardware not responding).\nStop ATATest.\n\n"
              "Start ALDLTest.\n  Connect test failed (Hardware not responding).\nStop ALDLTest.\n\n"
              "Start J1939Test.\n  Connect test failed (Hardware not responding).\nStop J1939Test.\n\n");
    expectLights(LightState::NoHardware, LightState::NoHardware, LightState::NoHardware);

    m_script.connectResult = 0;
    run(runner);
    EXPECT_EQ(runner.report(), FULL_REPORT);
    expectLights(LightState::Success, LightState::Success, LightState::Success);
    EXPECT_EQ(m_view.controls(), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(m_view.statusTexts().back(), "");
    // The escape goes out alone before the ALDL request; every test left the bus disconnected.
    const auto escape = std::find(m_script.sent.begin(), m_script.sent.end(), Bytes{27});
    ASSERT_NE(escape, m_script.sent.end());
    ASSERT_NE(escape + 1, m_script.sent.end());
    EXPECT_EQ(*(escape + 1), text("KHQ"));
    EXPECT_FALSE(m_script.connected);
    EXPECT_FALSE(bus().isConnected());
}

TEST_F(RunnerTest, SilentBusFailsItsPhaseAfterThirtyPolls) {
    struct Case {
        int mask;
        const char* line;
        std::size_t sends;
    };
    // Transmit phase: the message at the start of the phase and again at polls 10, 20 and 30.
    for (const Case& item :
         {Case{1, "  Receive test failed.\n", 0}, Case{2, "  Transmit test failed.\n", 4}}) {
        SCOPED_TRACE(item.mask);
        m_settings.install(0, 0, item.mask);
        cable(m_script, false);
        m_script.onSend = nullptr;
        m_script.sent.clear();
        TestRunner runner(bus(), m_view);
        const auto started = std::chrono::steady_clock::now();
        run(runner);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_GE(elapsed, std::chrono::milliseconds(2900)); // the budget was used, not cut short
        const std::string report = runner.report();
        EXPECT_EQ(report.substr(report.find("Start J1939Test.")),
                  std::string("Start J1939Test.\n  Connect test was successful.\n") + item.line +
                      "Stop J1939Test.\n\n");
        expectLights(LightState::Success, LightState::Success, LightState::NoTraffic);
        EXPECT_EQ(m_script.sent.size(), item.sends);
    }
}

TEST_F(RunnerTest, PortFailureStopsTheRunWithOneMessageAndIdleLights) {
    m_settings.install();
    m_script.connectResult = 194;
    TestRunner runner(bus(), m_view);
    run(runner, 2);
    EXPECT_EQ(runner.report(),
              "Start ATATest.\n  Could not open COM2.\n  VelkorRP answered 194: stand-in text "
              "of 194\nStop ATATest.\n\n");
    EXPECT_EQ(m_view.portFailures(), std::vector<int>{2});
    EXPECT_EQ(m_script.countCalls("connect"), 1U);
    expectLights(LightState::Idle, LightState::Idle, LightState::Idle);
    EXPECT_EQ(runner.comPort(), 2);
    const std::vector<std::string> calls = m_script.callLog();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "connect J1708 2"), calls.end())
        << "the connect used device 2";
}

// A run's port and report belong to its runner: a second runner's run neither sees nor changes them.
// A cable on COM1 (p_port1) speaking every bus's protocol and one on COM2 (p_port2) speaking J1708.
std::string configuration(const std::string& p_port1, const std::string& p_port2) {
    std::string text = "[VendorInformation]\nName=Velkor COM cable\nMessageString=m\nErrorString=e\n"
                       "TimestampWeight=1\nDevices=1,2\nProtocols=6,7,0\n";
    for (const auto& [id, port] : {std::pair{1, p_port1}, std::pair{2, p_port2}}) {
        text += "[DeviceInformation" + std::to_string(id) + "]\nDeviceID=" + std::to_string(id) +
                "\nDeviceDescription=d\nDeviceName=n\nDeviceParams=" + port + ",115200\n";
    }
    return text + "[ProtocolInformation6]\nProtocolDescription=d\nProtocolString=J1708\nDevices=1,2\n"
                  "[ProtocolInformation7]\nProtocolDescription=d\nProtocolString=ALDL\nDevices=1\n"
                  "[ProtocolInformation0]\nProtocolDescription=d\nProtocolString=J1939\nDevices=1\n";
}

// A connect that fails for a reason other than the cable keeps the lights and the report's words and
// adds, below them, the library's text for the code and what the program finds in the configuration
// and at the port; the version query's message gets the same reasons. The cable's own 142 adds none.
TEST_F(RunnerTest, ConfigurationAndPortFaultsSayWhatIsWrong) {
    m_settings.install();
    PtyPair pty;
    const platform::SerialLine::OpenResult held = platform::SerialLine::open(pty.slavePath());
    ASSERT_TRUE(held.line) << held.reason; // another program's hold on the port of COM1
    const std::string missing = "/nonexistent/velkor-port";
    const std::string complete = configuration(pty.slavePath(), missing);
    std::string incomplete = complete;
    incomplete.replace(incomplete.find("DeviceParams="), 13, "DeviceParms="); // a misspelt key
    const std::string file = m_config.file();
    const std::string failed = "  Connect test failed (Hardware not responding).\n";
    const std::string offered = "  The configuration " + file + " offers device 1 (" + pty.slavePath() +
                                "): J1708, ALDL, J1939; device 2 (" + missing + "): J1708.\n";
    struct Case {
        std::int16_t code;
        std::optional<std::string> ini; // none: no configuration file
        std::int16_t port;
        std::string lines; // the ATA check's lines between its Start and Stop lines
    };
    const Case cases[] = {
        {128, incomplete, 1,
         failed + "  VelkorRP answered 128: stand-in text of 128\n  The configuration " + file +
             " lacks [DeviceInformation1] DeviceParams.\n"},
        {128, std::nullopt, 1,
         failed + "  VelkorRP answered 128: stand-in text of 128\n  The configuration " + file +
             " cannot be read (missing, not a regular file or larger than 4 MiB).\n"},
        {134, complete, 1, failed + "  VelkorRP answered 134: stand-in text of 134\n" + offered},
        {136, complete, 1, failed + "  VelkorRP answered 136: stand-in text of 136\n" + offered},
        {194, complete, 2,
         "  Could not open COM2.\n  VelkorRP answered 194: stand-in text of 194\n  COM2: " + missing +
             ": No such file or directory.\n"},
        {194, complete, 1,
         "  Could not open COM1.\n  VelkorRP answered 194: stand-in text of 194\n  COM1: " + pty.slavePath() +
             ": the port is in use.\n"},
        {142, complete, 1, failed},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.lines);
        std::filesystem::remove(file);
        if (item.ini) {
            m_config.write(*item.ini);
        }
        m_script.connectResult = item.code;
        FakeView view;
        TestRunner runner(bus(), view);
        runner.start(item.port);
        runner.wait();
        const std::string report = runner.report();
        EXPECT_EQ(report.substr(0, report.find("Start ALDLTest.")),
                  "Start ATATest.\n" + item.lines + "Stop ATATest.\n\n");
        const bool portFault = item.code == ERR_COM_PORT_NOT_OPENED;
        EXPECT_EQ(view.light(BusLight::Ata), portFault ? LightState::Idle : LightState::NoHardware);

        // The reasons as sentences, without the report's indentation: those after the first line.
        std::vector<std::string> reasons;
        for (std::size_t start = item.lines.find('\n') + 1; start < item.lines.size();) {
            const std::size_t end = item.lines.find('\n', start);
            reasons.push_back(item.lines.substr(start + 2, end - start - 2));
            start = end + 1;
        }
        EXPECT_EQ(view.portReasons(), portFault ? std::vector<std::vector<std::string>>{reasons}
                                                : std::vector<std::vector<std::string>>{});
        const HardwareVersionResult version = queryHardwareVersion(bus(), item.port);
        EXPECT_EQ(version.code, item.code);
        EXPECT_EQ(version.reasons, reasons);
        EXPECT_EQ(version.errorMessage, portFault ? texts::portFailureMessage(item.port)
                                                  : std::string(texts::HARDWARE_NOT_RESPONDING_MESSAGE));
    }
}

TEST_F(RunnerTest, EachRunnerKeepsItsOwnPortAndReport) {
    m_settings.install();
    cable(m_script);
    m_script.connectResult = 194;
    TestRunner first(bus(), m_view);
    run(first, 2);
    const std::string firstReport = first.report();
    ASSERT_EQ(firstReport, "Start ATATest.\n  Could not open COM2.\n  VelkorRP answered 194: stand-in text "
                           "of 194\nStop ATATest.\n\n");

    m_script.connectResult = 0;
    FakeView otherView;
    TestRunner second(bus(), otherView);
    second.start(1);
    second.wait();
    EXPECT_EQ(second.report(), FULL_REPORT);
    EXPECT_EQ(second.comPort(), 1);
    EXPECT_EQ(first.report(), firstReport);
    EXPECT_EQ(first.comPort(), 2);
    EXPECT_EQ(m_script.countCalls("connect J1708 1"), 1U);
}

TEST_F(RunnerTest, MaskSelectsTheSubTests) {
    struct Case {
        int mask;
        const char* lines;
        bool transmitStatus;
        std::size_t sends;
    };
    const Case cases[] = {
        {0, "", false, 0},
        {1, "  Receive test was successful.\n", false, 0},
        {2, "  Transmit test was successful.\n", true, 1},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.mask);
        m_settings.install(item.mask, 0, 0);
        cable(m_script);
        m_script.sent.clear();
        FakeView view;
        TestRunner runner(bus(), view);
        runner.start(1);
        runner.wait();
        const std::string report = runner.report();
        EXPECT_EQ(report.substr(0, report.find("Start ALDLTest.")),
                  std::string("Start ATATest.\n  Connect test was successful.\n") + item.lines +
                      "Stop ATATest.\n\n");
        const auto status = view.statusTexts();
        EXPECT_EQ(std::count(status.begin(), status.end(), "ATA: Transmit test."),
                  item.transmitStatus ? 1 : 0);
        EXPECT_EQ(std::count(status.begin(), status.end(), "ATA: Receive test."), item.mask == 1 ? 1 : 0);
        EXPECT_EQ(std::count(m_script.sent.begin(), m_script.sent.end(), J1708_REQUEST),
                  static_cast<std::ptrdiff_t>(item.sends));
        EXPECT_EQ(view.light(BusLight::Ata), LightState::Success);
    }
}

TEST_F(RunnerTest, CancelDuringAldlEndsTheRunAtOnce) {
    m_settings.install();
    cable(m_script);
    auto liveConnect = m_script.onConnect;
    m_script.onConnect = [liveConnect](const std::string& p_protocol) {
        return p_protocol == "ALDL" ? std::vector<ReadItem>{} : liveConnect(p_protocol);
    };
    TestRunner runner(bus(), m_view);
    runner.start(1);
    ASSERT_TRUE(m_view.waitForStatus("ALDL: Receive test."));
    const auto cancelled = std::chrono::steady_clock::now();
    runner.cancel();
    runner.wait();
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(1500));
    const std::string ata = FULL_REPORT.substr(0, FULL_REPORT.find("Start ALDLTest."));
    EXPECT_EQ(runner.report(), ata + "Start ALDLTest.\n  Connect test was successful.\n"
                                     "The user canceled all test at this point.\n");
    expectLights(LightState::Success, LightState::Idle, LightState::Idle);
    EXPECT_EQ(runner.aldlCheck().result(), CheckResult::Canceled);
    EXPECT_TRUE(runner.aldlCheck().isDone());
    EXPECT_EQ(m_script.countCalls("connect J1939"), 0U);
    EXPECT_FALSE(m_script.connected);
}

TEST_F(RunnerTest, FailedSendEndsTheTestAsTransmitFailure) {
    m_settings.install(2, 0, 0);
    cable(m_script);
    m_script.sendResults.push_back(137);
    TestRunner runner(bus(), m_view);
    run(runner);
    const std::string report = runner.report();
    EXPECT_EQ(report.substr(0, report.find("Start ALDLTest.")),
              "Start ATATest.\n  Connect test was successful.\n  Transmit test failed.\nStop ATATest.\n\n");
    EXPECT_EQ(runner.ataCheck().result(), CheckResult::TransmitFailed);
    expectLights(LightState::NoTraffic, LightState::Success, LightState::Success);
    const auto status = m_view.statusTexts();
    EXPECT_EQ(std::count(status.begin(), status.end(), "ATA: Transmit test."), 0);
}

// One test driven directly: a rejected message leaves it waiting, the right one ends it.
class SingleTestFixture : public RunnerTest {
protected:
    // Delivers p_item and waits until the reader has handed it over and reads again, or the test has
    // ended its connection from inside receive.
    void deliver(const ReadItem& p_item) {
        m_script.push(p_item);
        ASSERT_TRUE(m_script.waitUntil([](Script& p_script) {
            return p_script.reads.empty() && (p_script.readersInside == 1 || !p_script.connected);
        })) << ::testing::PrintToString(m_script.callLog());
    }
    void runAlone(BusCheck& p_check) {
        bus().addListener(&p_check);
        p_check.run();
    }
    void endAlone(BusCheck& p_check) {
        p_check.cancel();
        bus().removeListener(&p_check);
        bus().waitForReader();
    }

    RunContext m_context;
};

TEST_F(SingleTestFixture, MessagesOfAnotherSenderAreIgnored) {
    m_settings.install(1, 1, 1);
    struct Case {
        std::unique_ptr<BusCheck> test;
        Bytes wrong;
        Bytes right;
    };
    Case cases[] = {
        {std::make_unique<BusCheck>(bus(), ATA_CHECK, m_view, m_context), {130, 240}, {128}},
        {std::make_unique<BusCheck>(bus(), J1939_CHECK, m_view, m_context),
         {0, 0xF0, 0, 3, 5, 255},
         {0, 0xF0, 0, 3, 33, 255}},
    };
    for (Case& item : cases) {
        SCOPED_TRACE(item.test->name());
        runAlone(*item.test);
        deliver(Script::item(item.wrong));
        EXPECT_FALSE(item.test->isDone());
        deliver(Script::item(item.right));
        EXPECT_TRUE(item.test->isDone());
        EXPECT_EQ(item.test->result(), CheckResult::Success);
        endAlone(*item.test);
    }
}

TEST_F(SingleTestFixture, SplitAldlReplyIsJudgedOnceComplete) {
    m_settings.install(0, 2, 0);
    BusCheck test(bus(), ALDL_CHECK, m_view, m_context);
    runAlone(test);
    deliver(Script::item(text("K-H/KORV")));
    deliver(Script::item(text("ELAN\r")));
    EXPECT_FALSE(test.isDone());
    deliver(Script::item(text("\n")));
    EXPECT_TRUE(test.isDone());
    EXPECT_EQ(test.result(), CheckResult::Success);
    endAlone(test);
}

TEST_F(RunnerTest, HardwareVersionQuery) {
    struct Case {
        std::int16_t connectResult;
        std::int16_t versionResult;
        Bytes version;
        std::int16_t port;
        const char* hardware;
        const char* firmware;
        const char* message;
    };
    const char* const PORT2 =
        "Could not open COM2.\nPlease check the COM port settings on your PC and try again.";
    const char* const SILENT =
        "The hardware is not responding.\nPlease check the cable connections and try again.";
    const Case cases[] = {
        {0, 0, {1, 2, 0, 0, 5}, 1, "1", "2.0.0.5", ""},
        {0, 0, {200, 127, 128, 255, 0}, 1, "-56", "127.-128.-1.0", ""},
        {194, 0, {}, 2, "", "", PORT2},
        {0, 194, {}, 2, "", "", PORT2},
        {142, 0, {}, 1, "", "", SILENT},
        {0, 142, {}, 1, "", "", SILENT},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.message);
        m_script.connectResult = item.connectResult;
        m_script.versionResult = item.versionResult;
        m_script.versionBytes = item.version;
        m_script.calls.clear();
        const HardwareVersionResult result = queryHardwareVersion(bus(), item.port);
        EXPECT_EQ(result.hardware, item.hardware);
        EXPECT_EQ(result.firmware, item.firmware);
        EXPECT_EQ(result.errorMessage, item.message);
        EXPECT_EQ(result.code == 0, std::string(item.message).empty());
        EXPECT_EQ(m_script.callLog().front(), "connect J1708 " + std::to_string(item.port));
        EXPECT_FALSE(m_script.connected);
        // The query starts no thread (none reads: a command needs no reader), so none is left.
        EXPECT_EQ(m_script.countCalls("read"), 0U);
        EXPECT_TRUE(testsupport::threadsBeyond(m_baseThreads, threadIds()).empty());
    }
}

} // namespace
} // namespace selftest::testing
