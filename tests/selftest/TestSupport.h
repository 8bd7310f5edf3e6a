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
    void install(int p_ataMask = 3, int p_aldlMask = 3, int p_j1939Mask = 3) {
        put("Main", "AllowTestMaskChanges", "dword:0");
        put("ATA", "TestMask", "dword:" + std::to_string(p_ataMask));
        put("ALDL", "TestMask", "dword:" + std::to_string(p_aldlMask));
        put("J1939", "TestMask", "dword:" + std::to_string(p_j1939Mask));
    }
    // Writes the file of a value below the program's key, making the key's folder.
    void put(const std::string& p_key, const std::string& p_name, const std::string& p_content) {
        const auto folder = programKey() / p_key;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / p_name) << p_content;
    }
    std::string read(const std::string& p_key, const std::string& p_name) const {
        std::ifstream stream(programKey() / p_key / p_name);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    std::filesystem::path programKey() const { return m_root / PROGRAM_KEY; }
    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

// The adapter library's configuration folder, a fresh temporary one named by VELKORRP_CONFIG_DIR
// while it lives; it holds a VelkorRP.ini once write() gave it one.
class ConfigFolder {
public:
    ConfigFolder() {
        char pattern[] = "/tmp/velkor-config-XXXXXX";
        m_path = ::mkdtemp(pattern);
        ::setenv("VELKORRP_CONFIG_DIR", m_path.c_str(), 1);
    }
    ~ConfigFolder() {
        ::unsetenv("VELKORRP_CONFIG_DIR");
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    void write(const std::string& p_text) const { std::ofstream(file()) << p_text; }
    std::string file() const { return (m_path / "VelkorRP.ini").string(); }

private:
    std::filesystem::path m_path;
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
    void setLight(BusLight p_light, LightState p_state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lights[p_light] = p_state;
        m_lightCalls.emplace_back(p_light, p_state);
        m_changed.notify_all();
    }
    void setRunControls(bool p_runActive) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_controls.push_back(p_runActive);
        m_changed.notify_all();
    }
    void setStatusText(const std::string& p_text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.push_back(p_text);
        m_changed.notify_all();
    }
    void showPortFailure(int p_comPort) override { showPortFailureWithReasons(p_comPort, {}); }
    void showPortFailureWithReasons(int p_comPort, const std::vector<std::string>& p_reasons) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_portFailures.push_back(p_comPort);
        m_portReasons.push_back(p_reasons);
        m_changed.notify_all();
    }

    LightState light(BusLight p_light) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lights.count(p_light) != 0 ? m_lights[p_light] : LightState::Idle;
    }
    std::vector<std::string> statusTexts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    std::vector<int> portFailures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_portFailures;
    }
    std::vector<std::vector<std::string>> portReasons() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_portReasons;
    }
    std::vector<bool> controls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_controls;
    }
    bool waitForStatus(const std::string& p_text, int p_milliseconds = 5000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(p_milliseconds), [&] {
            return std::find(m_status.begin(), m_status.end(), p_text) != m_status.end();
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
    std::vector<std::vector<std::string>> m_portReasons;
};

} // namespace selftest::testing
