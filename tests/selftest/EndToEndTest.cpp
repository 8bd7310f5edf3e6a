// The self-test core against the real adapter library and the simulated cable: what a technician's
// run does, without the window.

#include "TestSupport.h"

#include "AldlModule.h"
#include "AtaModule.h"
#include "CableSimulator.h"
#include "J1939Module.h"
#include "selftest/core/BusCheck.h"
#include "selftest/core/HardwareVersion.h"
#include "selftest/core/TestRunner.h"

#include <cstdlib>

#ifdef VELKOR_DUMP_PATH
#include "Process.h"
#endif

namespace selftest::testing {
namespace {

// COM1 is the simulated cable, COM2 a port that does not exist; J1939, J1708 and ALDL as shipped.
std::string demoIni(const std::string& p_com1) {
    return "[VendorInformation]\nName=Velkor COM cable\nMessageString=m\nErrorString=e\n"
           "TimestampWeight=1\nDevices=1,2\nProtocols=0,6,7\n"
           "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=COM1\nDeviceName=Velkor\nDeviceParams=" +
           p_com1 +
           "\n"
           "[DeviceInformation2]\nDeviceID=2\nDeviceDescription=COM2\nDeviceName=Velkor\n"
           "DeviceParams=/nonexistent/velkor-com2\n"
           "[ProtocolInformation0]\nProtocolDescription=J1939\nProtocolString=J1939\nDevices=1,2\n"
           "[ProtocolInformation6]\nProtocolDescription=J1708\nProtocolString=J1708\nDevices=1,2\n"
           "[ProtocolInformation7]\nProtocolDescription=ALDL\nProtocolString=ALDL\nDevices=1,2\n";
}

class EndToEndTest : public BusFixture {
protected:
    std::string libraryName() const override { return VELKORRP_LIBRARY_PATH; }
    void attachScript() override {}

    void SetUp() override {
        m_ata = &m_cable.addModule(std::make_unique<cablesim::AtaModule>());
        m_aldl = &m_cable.addModule(std::make_unique<cablesim::AldlModule>());
        m_j1939 = &m_cable.addModule(std::make_unique<cablesim::J1939Module>());
        char pattern[] = "/tmp/velkor-config-XXXXXX";
        m_configDir = ::mkdtemp(pattern);
        std::ofstream(m_configDir / "VelkorRP.ini") << demoIni(m_cable.portPath());
        // The library reads its configuration when the AdapterLibrary loads it.
        ::setenv("VELKORRP_CONFIG_DIR", m_configDir.c_str(), 1);
        BusFixture::SetUp();
        m_settings.install();
    }
    void TearDown() override {
        m_runner.reset();
        BusFixture::TearDown();
        ::unsetenv("VELKORRP_CONFIG_DIR");
        std::error_code error;
        std::filesystem::remove_all(m_configDir, error);
    }
    // One run on the port; the runner stays (as the window keeps it) so that the report is read
    // before anything cancels.
    void run(std::int16_t p_port) {
        bus();
        m_runner = std::make_unique<TestRunner>(bus(), m_view);
        m_runner->start(p_port);
        m_runner->wait();
        EXPECT_FALSE(m_runner->isRunActive());
    }
    void expectLights(LightState p_state) {
        EXPECT_EQ(m_view.light(BusLight::Ata), p_state);
        EXPECT_EQ(m_view.light(BusLight::Aldl), p_state);
        EXPECT_EQ(m_view.light(BusLight::J1939), p_state);
    }

    cablesim::CableSimulator m_cable{cablesim::CableSimulator::Options{false, {}, {1, 2, 0, 0, 5}}};
    cablesim::AtaModule* m_ata = nullptr;
    cablesim::AldlModule* m_aldl = nullptr;
    cablesim::J1939Module* m_j1939 = nullptr;
    std::filesystem::path m_configDir;
    SettingsFolder m_settings;
    FakeView m_view;
    std::unique_ptr<TestRunner> m_runner;
};

std::string busLines(const std::string& p_label, const std::string& p_body) {
    return "Start " + p_label + "Test.\n" + p_body + "Stop " + p_label + "Test.\n\n";
}

TEST_F(EndToEndTest, FullRunPassesAllThreeBuses) {
    run(1);
    const std::string passed =
        "  Connect test was successful.\n  Receive test was successful.\n  Transmit test was successful.\n";
    EXPECT_EQ(m_runner->report(),
              busLines("ATA", passed) + busLines("ALDL", passed) + busLines("J1939", passed));
    expectLights(LightState::Success);
    EXPECT_TRUE(m_view.portFailures().empty());
    // Each bus went idle at its end: the last control frame the cable saw set mode 0. The disconnect
    // returns once that frame is on the line; the cable's thread may parse it a moment later.
    const auto frames = m_cable.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(m_cable.waitForLinkMode(0, std::chrono::seconds(2))) << int{m_cable.linkMode()};
}

TEST_F(EndToEndTest, QuietBusesGiveNoMessageTraffic) {
    m_ata->setSilent(true);
    m_aldl->setSilent(true);
    m_j1939->setSilent(true);
    run(1);
    const std::string failed = "  Connect test was successful.\n  Receive test failed.\n";
    EXPECT_EQ(m_runner->report(),
              busLines("ATA", failed) + busLines("ALDL", failed) + busLines("J1939", failed));
    expectLights(LightState::NoTraffic);
}

TEST_F(EndToEndTest, AnswersWithoutTheirRequestNeverPassTheTransmitTest) {
    // The buses talk, but nobody answers the test requests: receive passes, transmit fails.
    m_ata->setAnswerRequest(false);
    m_j1939->setAnswerRequest(false);
    m_settings.install(2, 0, 2);
    run(1);
    EXPECT_EQ(m_runner->report(),
              busLines("ATA", "  Connect test was successful.\n  Transmit test failed.\n") +
                  busLines("ALDL", "  Connect test was successful.\n") +
                  busLines("J1939", "  Connect test was successful.\n  Transmit test failed.\n"));
    EXPECT_EQ(m_view.light(BusLight::Ata), LightState::NoTraffic);
    EXPECT_EQ(m_view.light(BusLight::Aldl), LightState::Success);
    EXPECT_EQ(m_view.light(BusLight::J1939), LightState::NoTraffic);
}

TEST_F(EndToEndTest, MissingPortStopsTheRunWithOnePortMessage) {
    run(2);
    // The library's text for 194, then what the program finds at the port the configuration names.
    EXPECT_EQ(m_runner->report(),
              busLines("ATA", "  Could not open COM2.\n"
                              "  VelkorRP answered 194: Could not open the desired COM port.\n"
                              "  COM2: /nonexistent/velkor-com2: No such file or directory.\n"));
    EXPECT_EQ(m_view.portFailures(), std::vector<int>{2});
    expectLights(LightState::Idle);
}

TEST_F(EndToEndTest, SilentCableGivesHardwareNotResponding) {
    m_cable.setAckEnabled(false);
    m_settings.install(3, 3, 3);
    run(1);
    const std::string failed = "  Connect test failed (Hardware not responding).\n";
    EXPECT_EQ(m_runner->report(),
              busLines("ATA", failed) + busLines("ALDL", failed) + busLines("J1939", failed));
    expectLights(LightState::NoHardware);
}

#ifdef VELKOR_DUMP_PATH
// A logger in another program holds the cable for J1939 (a velkor-dump, through the cable server):
// the buses of another link mode meet 135 at their connect, and the report gives the library's words
// for it below the connect line; J1939 beside the logger passes whole, and the logger goes on reading
// all the while.
TEST_F(EndToEndTest, RunBesideALoggerOfAnotherProgram) {
    tooltest::Process logger({VELKOR_DUMP_PATH, "-l", VELKORRP_LIBRARY_PATH, "-p", "J1939"},
                             {{"VELKORRP_CONFIG_DIR", m_configDir.string()}});
    ASSERT_TRUE(logger.waitFor("listening to device", true, std::chrono::seconds(20)));
    run(1);
    logger.signal(SIGINT);
    const tooltest::Finished logged = logger.finish(std::chrono::seconds(20));
    EXPECT_EQ(logged.exitCode, 0) << logged.err;
    EXPECT_FALSE(logged.out.empty());
    const std::string inUse =
        "  Connect test failed (Hardware not responding).\n  VelkorRP answered 135: The device is in use.\n";
    EXPECT_EQ(m_runner->report(),
              busLines("ATA", inUse) + busLines("ALDL", inUse) +
                  busLines("J1939", "  Connect test was successful.\n  Receive test was successful.\n"
                                    "  Transmit test was successful.\n"));
    EXPECT_EQ(m_view.light(BusLight::Ata), LightState::NoHardware);
    EXPECT_EQ(m_view.light(BusLight::Aldl), LightState::NoHardware);
    EXPECT_EQ(m_view.light(BusLight::J1939), LightState::Success);
}
#endif

TEST_F(EndToEndTest, HardwareVersionQuery) {
    const HardwareVersionResult version = queryHardwareVersion(bus(), 1);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.hardware, "1");
    EXPECT_EQ(version.firmware, "2.0.0.5");
    EXPECT_EQ(version.errorMessage, "");

    m_cable.setVersion({200, 1, 8, 0, 255});
    const HardwareVersionResult signedBytes = queryHardwareVersion(bus(), 1);
    EXPECT_EQ(signedBytes.hardware, "-56");
    EXPECT_EQ(signedBytes.firmware, "1.8.0.-1");

    const HardwareVersionResult noPort = queryHardwareVersion(bus(), 2);
    EXPECT_EQ(noPort.hardware, "");
    EXPECT_EQ(noPort.errorMessage,
              "Could not open COM2.\nPlease check the COM port settings on your PC and try again.");

    m_cable.setVersionEnabled(false);
    const HardwareVersionResult noAnswer = queryHardwareVersion(bus(), 1);
    EXPECT_EQ(noAnswer.code, 142);
    EXPECT_EQ(noAnswer.firmware, "");
    EXPECT_EQ(noAnswer.errorMessage,
              "The hardware is not responding.\nPlease check the cable connections and try again.");
}

} // namespace
} // namespace selftest::testing
