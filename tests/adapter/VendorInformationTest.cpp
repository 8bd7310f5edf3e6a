#include "adapter/config/VendorInformation.h"

#include "VelkorRP.h"
#include "adapter/api/Version.h"
#include "adapter/client/ProtocolName.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/j1939/TransportSender.h"
#include "adapter/networks/J1939Network.h"
#include "adapter/protocols/ProtocolTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using velkorrp::DeviceInformation;
using velkorrp::ProtocolInformation;
using velkorrp::AdapterError;
using velkorrp::VendorInformation;

platform::IniFile ini(const std::string& p_text) {
    return platform::IniFile::fromText(p_text);
}

const std::string VENDOR = "[VendorInformation]\nName=Velkor COM cable\nMessageString=VelkorRP Message\n"
                           "ErrorString=VelkorRP Error\nTimestampWeight=1\n";

std::string device(int p_section, const std::string& p_id, const std::string& p_params = "COM1") {
    return "[DeviceInformation" + std::to_string(p_section) + "]\nDeviceID=" + p_id +
           "\nDeviceDescription=cable\nDeviceName=Velkor COM cable\nDeviceParams=" + p_params + "\n";
}

std::string protocol(int p_section, const std::string& p_string) {
    return "[ProtocolInformation" + std::to_string(p_section) +
           "]\nProtocolDescription=d\nProtocolString=" + p_string + "\nDevices=1,2\n";
}

// The shipped example file: the configuration the self-test program needs.
TEST(VendorInformation, LoadsTheShippedExampleFile) {
    // Found from the test data folder that ctest names (tests/data): a compiler cache may hand out an
    // object whose __FILE__ is relative to another build folder.
    const char* data = std::getenv("VELKOR_DATA_DIR");
    const std::filesystem::path shipped =
        (data != nullptr ? std::filesystem::path(data) : std::filesystem::path(__FILE__).parent_path() / "../data") /
        "../../packaging/VelkorRP.ini";
    const platform::IniFile file = platform::IniFile::load(shipped.string());
    ASSERT_TRUE(file.isLoaded()) << shipped;
    const VendorInformation vendor(file);

    EXPECT_EQ(vendor.name(), "Velkor COM cable");
    EXPECT_EQ(vendor.messageString(), "VelkorRP Message");
    EXPECT_EQ(vendor.errorString(), "VelkorRP Error");
    // Time stamps count milliseconds: 1000 microseconds a count.
    EXPECT_EQ(vendor.timestampWeight(), 1000);
    EXPECT_EQ(vendor.deviceCount(), 2);
    EXPECT_EQ(vendor.device(2)->parameterString(0), "COM2");
    EXPECT_EQ(vendor.device(1)->parameterString(0), "COM1");
    EXPECT_EQ(vendor.device(1)->section(), "DeviceInformation1");
    EXPECT_EQ(vendor.protocol("J1708")->protocolId(), 6);
    EXPECT_EQ(vendor.protocol("J1939")->protocolId(), 0);
    EXPECT_EQ(vendor.protocol("ALDL")->protocolId(), 7);
    EXPECT_EQ(vendor.protocol("ALDL")->section(), "ProtocolInformation7");
    EXPECT_EQ(vendor.protocol("J1939")->devices(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(vendor.protocol("J1939")->parameters().empty());

    // What RP1210C hosts read agrees with what the library does.
    EXPECT_EQ(vendor.rp1210(), "C");
    EXPECT_EQ(vendor.version(), VELKORRP_VERSION);
    EXPECT_EQ(vendor.j1939Addresses(), static_cast<std::int32_t>(velkorrp::J1939Network::MAX_ADDRESSES));
    EXPECT_EQ(file.value("VendorInformation", "NumberOfRTSCTSSessions"),
              std::to_string(velkorrp::j1939::TransportSender::DEFAULT_MAX_TRANSFERS));
    EXPECT_EQ(vendor.debug().level, 0); // the log is off as shipped
    EXPECT_EQ(vendor.protocol("CAN")->protocolId(), 1);
    for (const std::int16_t id : {std::int16_t{1}, std::int16_t{2}}) {
        EXPECT_EQ(vendor.device(id)->multiCanChannels(), 1);
        EXPECT_EQ(vendor.device(id)->multiJ1939Channels(), 1);
    }
    // A host builds its connect names from ProtocolSpeed: each of them connects.
    for (const char* name : {"J1939", "CAN", "J1708", "ALDL"}) {
        SCOPED_TRACE(name);
        const ProtocolInformation& protocol = *vendor.protocol(name);
        ASSERT_FALSE(protocol.protocolSpeeds().empty());
        const std::int32_t rate = velkorrp::protocolProfile(protocol.protocolId())->bitRate;
        for (const std::string& speed : protocol.protocolSpeeds()) {
            EXPECT_EQ(velkorrp::parameterFailure("Baud=" + speed, name, rate), std::nullopt) << speed;
        }
    }
}

// RP1210C's keys are read when a file has them; a file without them loads as before.
TEST(VendorInformation, RP1210CKeysAreReadWhenPresentAndOptional) {
    const VendorInformation older(
        ini(VENDOR + "Devices=1\nProtocols=0\n" + device(1, "1") + protocol(0, "J1939")));
    EXPECT_EQ(older.rp1210(), "");
    EXPECT_EQ(older.version(), "");
    EXPECT_EQ(older.j1939Addresses(), std::nullopt);
    EXPECT_EQ(older.debug().level, 0);
    EXPECT_EQ(older.debug().file, "");
    EXPECT_EQ(older.debug().mode, 0);
    EXPECT_EQ(older.debug().fileSizeKb, 1024);
    EXPECT_EQ(older.device(1)->multiCanChannels(), std::nullopt);
    EXPECT_TRUE(older.protocol("J1939")->protocolSpeeds().empty());

    const VendorInformation newer(ini(VENDOR +
                                      "RP1210=C\nVersion=2.0.1\nJ1939Addresses=4\nDebugLevel=3\n"
                                      "DebugFile=/var/tmp/x.log\nDebugMode=1\nDebugFileSize=16\n"
                                      "Devices=1\nProtocols=0\n" +
                                      device(1, "1") + "MultiCANChannels=2\nMultiJ1939Channels=3\n" +
                                      protocol(0, "J1939") + "ProtocolSpeed=250,500, Auto\n"));
    EXPECT_EQ(newer.rp1210(), "C");
    EXPECT_EQ(newer.version(), "2.0.1");
    EXPECT_EQ(newer.j1939Addresses(), 4);
    EXPECT_EQ(newer.debug().level, 3);
    EXPECT_EQ(newer.debug().file, "/var/tmp/x.log");
    EXPECT_EQ(newer.debug().mode, 1);
    EXPECT_EQ(newer.debug().fileSizeKb, 16);
    EXPECT_EQ(newer.device(1)->multiCanChannels(), 2);
    EXPECT_EQ(newer.device(1)->multiJ1939Channels(), 3);
    EXPECT_EQ(newer.protocol("J1939")->protocolSpeeds(), (std::vector<std::string>{"250", "500", " Auto"}));
}

TEST(VendorInformation, ListsAndNumbersAsTheFileWritesThem) {
    // "1,,2," loads sections 1, 0 and 2: the empty item reads as 0, the trailing comma adds nothing.
    const VendorInformation vendor(ini(VENDOR + "Devices=1,,2,\nProtocols=6\n" + device(0, "7") +
                                       device(1, "1") + device(2, "2", "COM2, 57,,x,") +
                                       protocol(6, "J1708")));
    EXPECT_EQ(vendor.deviceCount(), 3);
    EXPECT_EQ(vendor.device(7)->section(), "DeviceInformation0");

    const DeviceInformation& two = *vendor.device(2);
    EXPECT_EQ(two.parameterCount(), 4u);
    EXPECT_EQ(two.parameterString(0), "COM2");
    EXPECT_EQ(two.parameterString(1), " 57"); // items keep their leading blank
    EXPECT_EQ(two.parameterString(2), "");
    EXPECT_EQ(two.parameterString(3), "x");
}

TEST(VendorInformation, NamesIgnoreCaseButProtocolStringsCompareExactly) {
    const VendorInformation vendor(ini("[vendorinformation]\nNAME=n\nmessagestring=m\nErrorString=e\n"
                                       "timestampweight=1000\nDEVICES=1\nprotocols=6,1\n"
                                       "[deviceinformation1]\ndeviceid=1\ndevicedescription=d\ndevicename=n\n"
                                       "deviceparams=COM1\n" +
                                       protocol(6, "j1708") + protocol(1, "CAN")));
    EXPECT_EQ(vendor.timestampWeight(), 1000);
    EXPECT_EQ(vendor.device(1)->parameterString(0), "COM1");
    EXPECT_EQ(vendor.protocol("j1708")->protocolId(), 6);
    EXPECT_EQ(vendor.protocol("CAN")->protocolId(), 1);
    for (const char* name : {"J1708", "can", "CAN ", "CAN1", ""}) {
        EXPECT_EQ(vendor.protocol(name), nullptr) << name;
    }
}

TEST(VendorInformation, LaterDuplicatesReplaceEarlierOnes) {
    const VendorInformation vendor(ini(VENDOR + "Devices=1,2\nProtocols=6,8\n" + device(1, "1", "COM1") +
                                       device(2, "1", "COM2") + protocol(6, "J1708") + protocol(8, "J1708")));
    EXPECT_EQ(vendor.deviceCount(), 1);
    EXPECT_EQ(vendor.device(1)->parameterString(0), "COM2");
    EXPECT_EQ(vendor.protocolCount(), 1u);
    EXPECT_EQ(vendor.protocol("J1708")->protocolId(), 8);
}

TEST(VendorInformation, NumbersWithoutDigitsAndWideNumbers) {
    // Letters read as DeviceID 0; section number 65537 keeps its low 16 bits (section 1); a DeviceID of
    // 65535 is the same key as -1; protocol section 11 loads (no framer is chosen here).
    const VendorInformation vendor(ini(VENDOR + "Devices=65537,3\nProtocols=11,-3\n" + device(1, "abc") +
                                       device(3, "65535") + protocol(11, "ELEVEN") + protocol(-3, "NEG")));
    EXPECT_EQ(vendor.deviceCount(), 2);
    EXPECT_EQ(vendor.device(0)->section(), "DeviceInformation1");
    EXPECT_EQ(vendor.device(-1)->deviceId(), -1);
    EXPECT_EQ(vendor.protocol("ELEVEN")->protocolId(), 11);
    EXPECT_EQ(vendor.protocol("NEG")->section(), "ProtocolInformation-3");
    EXPECT_EQ(vendor.protocol("NEG")->protocolId(), -3);
}

TEST(VendorInformation, ProtocolParamsAreOptional) {
    const VendorInformation vendor(ini(VENDOR + "Devices=1\nProtocols=0,6\n" + device(1, "1") +
                                       protocol(0, "J1939") + protocol(6, "J1708") +
                                       "[ProtocolInformation6]\nProtocolParams=a, b\n"));
    EXPECT_TRUE(vendor.protocol("J1939")->parameters().empty());
    // The second [ProtocolInformation6] header continues the same section.
    EXPECT_EQ(vendor.protocol("J1708")->parameters(), (std::vector<std::string>{"a", " b"}));
}

TEST(VendorInformation, ValuesAreCutTo79Characters) {
    const std::string description(100, 'd');
    const VendorInformation vendor(ini(VENDOR + "Devices=1\nProtocols=6\n" + device(1, "1") +
                                       "[ProtocolInformation6]\nProtocolDescription=" + description +
                                       "\nProtocolString=J1708\nDevices=1\n"));
    EXPECT_EQ(vendor.protocol("J1708")->protocolDescription(), std::string(79, 'd'));
}

TEST(VendorInformation, LookUpsThatFindNothingAreEmpty) {
    const VendorInformation vendor(
        ini(VENDOR + "Devices=1\nProtocols=6\n" + device(1, "1") + protocol(6, "J1708")));
    EXPECT_EQ(vendor.device(2), nullptr);
    EXPECT_EQ(vendor.protocol("ALDL"), nullptr);
    EXPECT_EQ(vendor.protocol(nullptr), nullptr);
    ASSERT_NE(vendor.device(1), nullptr);
    EXPECT_EQ(vendor.device(1)->parameterString(1), std::nullopt);
    EXPECT_EQ(vendor.device(1)->parameterString(-1), std::nullopt);
}

// Each required key, left out or left empty, stops the load with its own message.
TEST(VendorInformation, EveryMissingKeyHasItsMessage) {
    struct Section {
        const char* header;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    const std::vector<Section> sections = {
        {"VendorInformation",
         {{"Name", "n"},
          {"MessageString", "m"},
          {"ErrorString", "e"},
          {"TimestampWeight", "1"},
          {"Devices", "1"},
          {"Protocols", "6"}}},
        {"DeviceInformation1",
         {{"DeviceID", "1"}, {"DeviceDescription", "d"}, {"DeviceName", "n"}, {"DeviceParams", "COM1"}}},
        {"ProtocolInformation6",
         {{"ProtocolDescription", "d"}, {"ProtocolString", "J1708"}, {"Devices", "1"}}},
    };
    // The file without the key p_key of section p_section, or with it empty.
    const auto text = [&](std::size_t p_section, const std::string& p_key, bool p_empty) {
        std::string result;
        for (std::size_t s = 0; s < sections.size(); ++s) {
            result += "[" + std::string(sections[s].header) + "]\n";
            for (const auto& [key, value] : sections[s].keys) {
                if (s != p_section || key != p_key) {
                    result += key + "=" + value + "\n";
                } else if (p_empty) {
                    result += key + "=\n";
                }
            }
        }
        return result;
    };
    ASSERT_NO_THROW(VendorInformation{ini(text(sections.size(), "", false))});

    struct Case {
        std::size_t section;
        const char* key;
        const char* message;
    };
    const Case cases[] = {
        {0, "Name", "The vendor name was not found in the ini file."},
        {0, "MessageString", "The message string was not found in the ini file."},
        {0, "ErrorString", "The error string was not found in the ini file."},
        {0, "TimestampWeight", "The time stamp resolution was not found in the ini file."},
        {0, "Devices", "The devices were not found in the ini file."},
        {0, "Protocols", "The protocols were not found in the ini file."},
        {1, "DeviceID", "The device Id was not found in the ini file for the given Id."},
        {1, "DeviceDescription",
         "The device description/port was not found in the ini file for the given Id."},
        {1, "DeviceName", "The device name was not found in the ini file for the given Id."},
        {1, "DeviceParams", "The device parameters were not found in the ini file for the given Id."},
        {2, "ProtocolDescription",
         "The protocol description was not found in the ini file for the given Id."},
        {2, "ProtocolString", "The protocol name was not found in the ini file for the given Id."},
        {2, "Devices", "The devices were not found in the ini file for the given Id."},
    };
    for (const Case& c : cases) {
        for (const bool empty : {false, true}) {
            const std::string where = std::string(c.key) + (empty ? " empty" : " missing");
            try {
                VendorInformation vendor{ini(text(c.section, c.key, empty))};
                ADD_FAILURE() << where << ": nothing raised";
            } catch (const AdapterError& error) {
                EXPECT_STREQ(error.what, c.message) << where;
                EXPECT_EQ(error.code, ERR_DLL_NOT_INITIALIZED) << where;
            }
            EXPECT_EQ(VendorInformation::read(ini(text(c.section, c.key, empty))), nullptr) << where;
        }
    }
}

TEST(VendorInformation, ASectionThatDoesNotExistFailsOnItsFirstKey) {
    try {
        VendorInformation vendor{
            ini(VENDOR + "Devices=1\nProtocols=6\n" + device(2, "2") + protocol(6, "J1708"))};
        ADD_FAILURE() << "nothing raised";
    } catch (const AdapterError& error) {
        EXPECT_STREQ(error.what, "The device Id was not found in the ini file for the given Id.");
    }
    try {
        VendorInformation vendor{
            ini(VENDOR + "Devices=1\nProtocols=9\n" + device(1, "1") + protocol(6, "J1708"))};
        ADD_FAILURE() << "nothing raised";
    } catch (const AdapterError& error) {
        EXPECT_STREQ(error.what, "The protocol description was not found in the ini file for the given Id.");
    }
}

} // namespace
