#pragma once

// Fixtures of the self-test core's tests: a settings folder, an AdapterLibrary over the stand-in library with
// its Script attached, a fake window, and a thread count.

#include "Resources.h"
#include "StandInScript.h"
#include "selftest/core/AdapterLibrary.h"
#include "selftest/core/RunnerView.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace selftest::testing {

using testsupport::ThreadIds;
using testsupport::threadIds;

// True once every thread started after p_before has ended (with a deadline); names the others.
inline ::testing::AssertionResult noThreadBeyond(const ThreadIds& p_before) {
    const ThreadIds left = testsupport::threadsLeftBeyond(p_before);
    if (left.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "threads still running: " << testsupport::describe(left);
}

// A settings root in a fresh temporary folder, named by VELKOR_SETTINGS_DIR while it lives.
class SettingsFolder {
public:
    static constexpr const char* PROGRAM_KEY = "SOFTWARE/Tessaly Labs/VelkorRP/VelkorSelfTest";

    SettingsFolder() {
        char pattern[] = "/tmp/velkor-settings-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("VELKOR_SETTINGS_DIR", m_root.c_str(), 1);
    }
    ~SettingsFolder() {
        ::unsetenv("VELKOR_SETTINGS_DIR");
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }
    // The keys of an installation with every bus's mask given.
    void install(int aAtaMask = 3, int aAldlMask = 3, int aJ1939Mask = 3) {
        put("Main", "AllowTestMaskChanges", "dword:0");
        put("ATA", "TestMask", "dword:" + std::to_string(aAtaMask));
        put("ALDL", "TestMask", "dword:" + std::to_string(aAldlMask));
        put("J1939", "TestMask", "dword:" + std::to_string(aJ1939Mask));
    }
    // Writes the file of a value below the program's key, making the key's folder.
    void put(const std::string& aKey, const std::string& aName, const std::string& aContent) {
        const auto folder = programKey() / aKey;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / aName) << aContent;
    }
    std::string read(const std::string& aKey, const std::string& aName) const {
        std::ifstream stream(programKey() / aKey / aName);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    std::filesystem::path programKey() const { return m_root / PROGRAM_KEY; }
    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

// The AdapterLibrary over a library that plays the adapter: by default the stand-in, whose answers m_script
// scripts. A fixture for the real library overrides libraryName() and attachScript().
class BusFixture : public ::testing::Test {
protected:
    virtual std::string libraryName() const { return STANDIN_LIBRARY; }

    void SetUp() override {
        // A sanitizer may start a helper thread with the first thread of the process; let it.
        std::thread([] {}).join();
        m_baseThreads = threadIds();
    }
    void TearDown() override {
        m_adapter.reset();
        EXPECT_TRUE(noThreadBeyond(m_baseThreads)) << "a thread outlived the AdapterLibrary";
    }
    // The test's AdapterLibrary, made on first use; the script is handed to the stand-in it loaded.
    AdapterLibrary& bus() {
        if (!m_adapter) {
            m_adapter = std::make_unique<AdapterLibrary>(libraryName());
            attachScript();
        }
        return *m_adapter;
    }
    virtual void attachScript() {
        void* handle = ::dlopen(STANDIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        auto attach = reinterpret_cast<StandInAttachFunction>(::dlsym(handle, "StandIn_attach"));
        ASSERT_NE(attach, nullptr);
        attach(&m_script);
        ::dlclose(handle);
    }

    standin::Script m_script;
    ThreadIds m_baseThreads;
    std::unique_ptr<AdapterLibrary> m_adapter;
};

// The window as the runner sees it; records every call.
class FakeView : public RunnerView {
public:
    void setLight(BusLight aLight, LightState aState) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lights[aLight] = aState;
        m_lightCalls.emplace_back(aLight, aState);
        m_changed.notify_all();
    }
    void setRunControls(bool aRunActive) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_controls.push_back(aRunActive);
        m_changed.notify_all();
    }
    void setStatusText(const std::string& aText) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.push_back(aText);
        m_changed.notify_all();
    }
    void showPortFailure(int aComPort) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_portFailures.push_back(aComPort);
        m_changed.notify_all();
    }

    LightState light(BusLight aLight) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lights.count(aLight) != 0 ? m_lights[aLight] : LightState::Idle;
    }
    std::vector<std::string> statusTexts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    std::vector<int> portFailures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_portFailures;
    }
    std::vector<bool> controls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_controls;
    }
    bool waitForStatus(const std::string& aText, int aMilliseconds = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(aMilliseconds), [&] {
            return std::find(m_status.begin(), m_status.end(), aText) != m_status.end();
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<BusLight, LightState> m_lights;
    std::vector<std::pair<BusLight, LightState>> m_lightCalls;
    std::vector<bool> m_controls;
    std::vector<std::string> m_status;
    std::vector<int> m_portFailures;
};

} // namespace selftest::testing
