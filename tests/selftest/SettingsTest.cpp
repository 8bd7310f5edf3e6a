#include "TestSupport.h"

#include "errors/InvalidParameter.h"
#include "errors/OperationFailure.h"
#include "selftest/core/RegistryRoot.h"
#include "selftest/core/TestMasks.h"

#include <cstdlib>

namespace selftest::testing {
namespace {

const std::string MAIN = std::string(REGISTRY_PATH) + "\\Main";
const std::string ATA = std::string(REGISTRY_PATH) + "\\ATA";

std::string errorOf(const std::function<void()>& p_call) {
    try {
        p_call();
    } catch (const InvalidParameter& error) {
        return error.methodName() + " " + error.parameterName() + ": " + error.message();
    } catch (const OperationFailure& error) {
        return error.methodName() + " " + error.operationName() + ": " + error.message();
    }
    return "none";
}

class SettingsTest : public ::testing::Test {
protected:
    SettingsFolder m_settings;
};

TEST_F(SettingsTest, ReadsValuesOfEveryFormAndRefusesTheRest) {
    m_settings.install();
    struct Case {
        const char* content;
        const char* expected; // the number, or the error
    };
    const Case cases[] = {
        {"dword:3", "3"},
        {"dword:-7\n", "-7"},
        {"dword:4294967295\n", "-1"},
        {"text:abc\n", "6513249"}, // 'a','b','c',NUL least significant first
        {"text:ab", "25185"},
        {"text:abcd\n", "RegistryRoot::intValue p_name: The given name was invalid."},
        {"dword:4294967296", "RegistryRoot::intValue p_name: The given name was invalid."},
        {"dword:12x", "RegistryRoot::intValue p_name: The given name was invalid."},
        {"\x01\xff garbage", "RegistryRoot::intValue p_name: The given name was invalid."},
        {"", "RegistryRoot::intValue p_name: The given name was invalid."},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.content);
        m_settings.put("ATA", "TestMask", item.content);
        std::string result;
        const std::string error = errorOf([&] {
            RegistryRoot registry;
            registry.moveTo(ATA.c_str());
            result = std::to_string(registry.intValue("TestMask"));
        });
        EXPECT_EQ(error == "none" ? result : error, item.expected);
    }
}

TEST_F(SettingsTest, ReportsEveryErrorOfTheTable) {
    std::filesystem::remove(m_settings.root());
    EXPECT_EQ(errorOf([] { RegistryRoot registry; }),
              "RegistryRoot::RegistryRoot p_root: The given root was invalid.");
    m_settings.install();
    RegistryRoot registry;
    EXPECT_EQ(errorOf([&] { registry.intValue("TestMask"); }),
              "RegistryRoot::intValue p_name: The given name was invalid.");
    EXPECT_EQ(errorOf([&] { registry.moveTo(nullptr); }),
              "RegistryRoot::moveTo p_section: The given section was 0.");
    EXPECT_EQ(errorOf([&] { registry.setIntValue("TestMask", 1); }),
              "RegistryRoot::setIntValue RegSetValueEx: The value could not be set.");
    registry.moveTo(ATA.c_str());
    EXPECT_EQ(errorOf([&] { registry.moveTo((std::string(REGISTRY_PATH) + "\\CAN").c_str()); }),
              "RegistryRoot::moveTo p_section: The given section was invalid.");
    EXPECT_EQ(registry.intValue("TestMask"), 3); // the previous section is still the current one
    EXPECT_EQ(errorOf([&] { registry.intValue(nullptr); }),
              "RegistryRoot::intValue p_name: The given name was 0.");
    EXPECT_EQ(errorOf([&] { registry.setIntValue(nullptr, 1); }),
              "RegistryRoot::setIntValue p_name: The given name was 0.");
    EXPECT_EQ(errorOf([&] { registry.intValue("Missing"); }),
              "RegistryRoot::intValue p_name: The given name was invalid.");
}

TEST_F(SettingsTest, MovesRelativeToTheRootWithoutRegardToCase) {
    m_settings.install(1, 2, 3);
    RegistryRoot registry;
    registry.moveTo("software\\TESSALY LABS\\velkorrp\\VelkorSelfTest\\ata");
    EXPECT_EQ(registry.intValue("testmask"), 1);
    registry.moveTo((std::string(REGISTRY_PATH) + "\\ALDL").c_str()); // not below ATA
    EXPECT_EQ(registry.intValue("TestMask"), 2);
    EXPECT_EQ(errorOf([&] { registry.moveTo("J1939"); }),
              "RegistryRoot::moveTo p_section: The given section was invalid.");
    EXPECT_EQ(errorOf([&] { registry.moveTo("SOFTWARE\\..\\SOFTWARE"); }),
              "RegistryRoot::moveTo p_section: The given section was invalid.");
}

TEST_F(SettingsTest, WritesReplaceTheFileAtomicallyAndCreateNoKeys) {
    m_settings.install();
    {
        RegistryRoot registry;
        registry.moveTo(ATA.c_str());
        registry.setIntValue("TESTMASK", -5); // replaces "TestMask", not a second file
        registry.setIntValue("NewValue", 2);
        EXPECT_EQ(registry.intValue("TestMask"), -5);
        EXPECT_EQ(registry.intValue("newvalue"), 2);
    }
    EXPECT_EQ(m_settings.read("ATA", "TestMask"), "dword:-5\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_settings.programKey() / "ATA")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"NewValue", "TestMask"})); // no temporary left

    std::filesystem::remove_all(m_settings.programKey() / "J1939");
    writeMask("J1939", 1, 1);
    EXPECT_FALSE(std::filesystem::exists(m_settings.programKey() / "J1939"));
}

TEST_F(SettingsTest, MasksAndPermissionFallBackToTheirDefaults) {
    std::filesystem::remove(m_settings.root());
    EXPECT_EQ(readTestMask("ATA"), 3); // no root at all
    EXPECT_FALSE(allowTestMaskChanges());
    m_settings.install(7, 2, 0);
    m_settings.put("Main", "AllowTestMaskChanges", "dword:1");
    EXPECT_TRUE(allowTestMaskChanges());
    int receive = -1;
    int transmit = -1;
    readMask("ATA", receive, transmit);
    EXPECT_EQ(receive * 10 + transmit, 11);
    readMask("ALDL", receive, transmit);
    EXPECT_EQ(receive * 10 + transmit, 1);
    readMask("J1939", receive, transmit);
    EXPECT_EQ(receive * 10 + transmit, 0);
    m_settings.put("J1939", "TestMask", "text:broken");
    EXPECT_EQ(readTestMask("J1939"), 3);

    writeMask("ATA", 5, 9);
    EXPECT_EQ(m_settings.read("ATA", "TestMask"), "dword:3\n");
    writeMask("ALDL", 0, 0);
    EXPECT_EQ(readTestMask("ALDL"), 0);
}

TEST_F(SettingsTest, InstallationScriptCreatesTheKeysWithDefaultsAndKeepsValues) {
    const std::string command =
        std::string("sh '") + CREATE_SETTINGS_SCRIPT + "' '" + m_settings.root().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_FALSE(allowTestMaskChanges());
    for (const char* bus : {"ATA", "ALDL", "J1939"}) {
        EXPECT_EQ(readTestMask(bus), 3) << bus;
    }
    writeMask("ALDL", 0, 1);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readTestMask("ALDL"), 2);
}

} // namespace
} // namespace selftest::testing
