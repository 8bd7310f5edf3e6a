// The settings store on Windows: the registry below HKEY_LOCAL_MACHINE, in the test run's throwaway
// Wine prefix. The test makes its keys with the registry functions, as the installer does.
#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

const char* const TEST_KEY = "SOFTWARE\\Velkor Settings Test";

class SettingsStoreTest : public ::testing::Test {
protected:
    // The settings live in the registry's 64-bit view, which a 32-bit test program reaches only by
    // asking for it (KEY_WOW64_64KEY): its plain HKLM\SOFTWARE is the 32-bit view.
    static void deleteTestKey() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_KEY, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
            RegDeleteTreeA(key, nullptr);
            RegCloseKey(key);
            RegDeleteKeyExA(HKEY_LOCAL_MACHINE, TEST_KEY, KEY_WOW64_64KEY, 0);
        }
    }

    void SetUp() override {
        deleteTestKey();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(TEST_KEY) + "\\Bus").c_str(), 0, nullptr,
                                  0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD mask = 3;
        RegSetValueExA(key, "TestMask", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof mask);
        RegSetValueExA(key, "Short", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 4);
        RegSetValueExA(key, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>("abcd"), 5);
        RegCloseKey(key);
        m_root = platform::openSettingsRoot();
        ASSERT_NE(m_root, nullptr);
    }
    void TearDown() override { deleteTestKey(); }

    static bool exists(const std::string& p_path) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, p_path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    std::unique_ptr<platform::SettingsKey> m_root;
};

TEST_F(SettingsStoreTest, OpensExistingKeysWithoutRegardToCaseAndMakesNone) {
    EXPECT_NE(m_root->openKey("software\\VELKOR SETTINGS TEST\\bus"), nullptr);
    EXPECT_NE(m_root->openKey("\\SOFTWARE\\\\Velkor Settings Test\\Bus\\"), nullptr); // empty parts skipped
    EXPECT_EQ(m_root->openKey(std::string(TEST_KEY) + "\\Missing"), nullptr);
    EXPECT_FALSE(exists(std::string(TEST_KEY) + "\\Missing"));
    EXPECT_EQ(m_root->openKey(""), nullptr);
}

TEST_F(SettingsStoreTest, ReadsRawBytesOfAtMostFour) {
    auto key = m_root->openKey(std::string(TEST_KEY) + "\\Bus");
    ASSERT_NE(key, nullptr);
    m_root.reset(); // a key outlives the one it was opened from
    EXPECT_EQ(key->queryValue("testmask"), (std::vector<std::uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(key->queryValue("Short"), (std::vector<std::uint8_t>{'a', 'b', 'c', 0}));
    EXPECT_EQ(key->queryValue("Long"), std::nullopt);
    EXPECT_EQ(key->queryValue("Missing"), std::nullopt);
}

TEST_F(SettingsStoreTest, WritesDwordsCreatingOrReplacingTheValue) {
    auto key = m_root->openKey(std::string(TEST_KEY) + "\\Bus");
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->setDword("TESTMASK", -5));
    EXPECT_TRUE(key->setDword("NewValue", 2));
    for (const auto& [name, expected] :
         {std::pair<const char*, DWORD>{"TestMask", 0xFFFFFFFBu}, {"NewValue", 2u}}) {
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof value;
        ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, (std::string(TEST_KEY) + "\\Bus").c_str(), name,
                               RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY, &type, &value, &size),
                  ERROR_SUCCESS)
            << name;
        EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << name;
        EXPECT_EQ(value, expected) << name;
    }
}

} // namespace
