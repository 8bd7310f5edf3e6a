#pragma once

// Helpers for tests that use the real libVelkorRP.so through its exports, as a host does:
// - ConfigDir: a temporary directory holding a VelkorRP.ini written by the test;
// - Library: the library loaded with dlopen, its eleven functions bound with dlsym;
// - runInChild: runs a piece of test code in a child process that loads the library with its own
//   VELKORRP_CONFIG_DIR, so that every test sees the library freshly loaded with its own configuration,
//   and hands back the text that the code produced.

#include "VelkorRP.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace e2e {

// A temporary directory for a configuration file, removed with its contents at the end.
class ConfigDir {
public:
    ConfigDir() {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_path = std::filesystem::temp_directory_path() / ("velkor-e2e-" + std::to_string(random()));
            if (std::filesystem::create_directory(m_path)) {
                return;
            }
        }
        throw std::runtime_error("no temporary directory could be made");
    }
    ConfigDir(const ConfigDir&) = delete;
    ConfigDir& operator=(const ConfigDir&) = delete;
    ~ConfigDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    // Writes p_text as VelkorRP.ini.
    void writeIni(const std::string& p_text) const {
        std::ofstream(m_path / "VelkorRP.ini", std::ios::binary) << p_text;
    }
    std::string path() const { return m_path.string(); }

private:
    std::filesystem::path m_path;
};

// The configuration of the shipped example file, with the two ports named as given.
inline std::string exampleIni(const std::string& p_port1 = "COM1", const std::string& p_port2 = "COM2") {
    return "[VendorInformation]\nName=Velkor COM cable\nMessageString=VelkorRP Message\n"
           "ErrorString=VelkorRP Error\nTimestampWeight=1\nDevices=1,2\nProtocols=0,6,7\n"
           "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=Velkor COM cable on COM1\n"
           "DeviceName=Velkor COM cable\nDeviceParams=" +
           p_port1 +
           "\n"
           "[DeviceInformation2]\nDeviceID=2\nDeviceDescription=Velkor COM cable on COM2\n"
           "DeviceName=Velkor COM cable\nDeviceParams=" +
           p_port2 +
           "\n"
           "[ProtocolInformation0]\nProtocolDescription=SAE J1939\nProtocolString=J1939\nDevices=1,2\n"
           "[ProtocolInformation6]\nProtocolDescription=SAE J1708\nProtocolString=J1708\nDevices=1,2\n"
           "[ProtocolInformation7]\nProtocolDescription=ALDL\nProtocolString=ALDL\nDevices=1,2\n";
}

// libVelkorRP.so loaded by path; unloaded when destroyed. The configuration is read at load, from
// VELKORRP_CONFIG_DIR as it is at that moment.
class Library {
public:
#ifdef _WIN32
    explicit Library(const char* p_path = VELKORRP_LIBRARY_PATH) : m_handle(LoadLibraryA(p_path)) {
        if (m_handle == nullptr) {
            throw std::runtime_error("LoadLibrary: error " + std::to_string(GetLastError()));
        }
#else
    explicit Library(const char* p_path = VELKORRP_LIBRARY_PATH)
        : m_handle(dlopen(p_path, RTLD_NOW | RTLD_LOCAL)) {
        if (m_handle == nullptr) {
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        }
#endif
        bind(clientConnect, "RP1210_ClientConnect");
        bind(clientDisconnect, "RP1210_ClientDisconnect");
        bind(sendMessage, "RP1210_SendMessage");
        bind(readMessage, "RP1210_ReadMessage");
        bind(sendCommand, "RP1210_SendCommand");
        bind(readVersion, "RP1210_ReadVersion");
        bind(getErrorMsg, "RP1210_GetErrorMsg");
        bind(getHardwareStatus, "RP1210_GetHardwareStatus");
        bind(readDetailedVersion, "RP1210_ReadDetailedVersion");
        bind(getLastErrorMsg, "RP1210_GetLastErrorMsg");
        bind(ioctl, "RP1210_Ioctl");
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
#ifdef _WIN32
    ~Library() { FreeLibrary(m_handle); }
#else
    ~Library() { dlclose(m_handle); }
#endif

    decltype(&RP1210_ClientConnect) clientConnect = nullptr;
    decltype(&RP1210_ClientDisconnect) clientDisconnect = nullptr;
    decltype(&RP1210_SendMessage) sendMessage = nullptr;
    decltype(&RP1210_ReadMessage) readMessage = nullptr;
    decltype(&RP1210_SendCommand) sendCommand = nullptr;
    decltype(&RP1210_ReadVersion) readVersion = nullptr;
    decltype(&RP1210_GetErrorMsg) getErrorMsg = nullptr;
    decltype(&RP1210_GetHardwareStatus) getHardwareStatus = nullptr;
    decltype(&RP1210_ReadDetailedVersion) readDetailedVersion = nullptr;
    decltype(&RP1210_GetLastErrorMsg) getLastErrorMsg = nullptr;
    decltype(&RP1210_Ioctl) ioctl = nullptr;

private:
    template <class F> void bind(F& p_function, const char* p_name) {
#ifdef _WIN32
        void* symbol = reinterpret_cast<void*>(GetProcAddress(m_handle, p_name));
#else
        void* symbol = dlsym(m_handle, p_name);
#endif
        if (symbol == nullptr) {
            throw std::runtime_error(std::string("dlsym: ") + p_name);
        }
        p_function = reinterpret_cast<F>(symbol);
    }

#ifdef _WIN32
    HMODULE m_handle;
#else
    void* m_handle;
#endif
};

// Names the folder whose VelkorRP.ini the library reads when it is loaded next; empty: its default.
inline void setConfigDir(const std::string& p_dir) {
#ifdef _WIN32
    SetEnvironmentVariableA("VELKORRP_CONFIG_DIR", p_dir.empty() ? nullptr : p_dir.c_str());
#else
    if (p_dir.empty()) {
        unsetenv("VELKORRP_CONFIG_DIR");
    } else {
        setenv("VELKORRP_CONFIG_DIR", p_dir.c_str(), 1);
    }
#endif
}

// Runs p_body in a child process whose VELKORRP_CONFIG_DIR is p_configDir (the empty text unsets it)
// and returns the text p_body returned. A child that fails, crashes or takes longer than p_deadline
// gives a text starting with "CHILD FAILED". The child loads the library itself (p_body gets nothing
// loaded), so it may also unload and load it again.
#ifdef _WIN32
// Windows has no fork: p_body runs in this process, with VELKORRP_CONFIG_DIR set to p_configDir (the
// empty text removes it) where the library reads it. Each Library that p_body makes loads the DLL
// afresh, with its own configuration, and unloads it at its end, so the tests stay apart as well;
// only the deadline is not enforced (ctest's timeout ends a program that hangs).
inline std::string runInChild(const std::string& p_configDir, const std::function<std::string()>& p_body,
                              std::chrono::milliseconds = std::chrono::seconds(30)) {
    setConfigDir(p_configDir);
    try {
        return p_body();
    } catch (const std::exception& error) {
        return std::string("CHILD FAILED: ") + error.what();
    }
}
#else
inline std::string runInChild(const std::string& p_configDir, const std::function<std::string()>& p_body,
                              std::chrono::milliseconds p_deadline = std::chrono::seconds(30)) {
    int channel[2];
    if (pipe(channel) != 0) {
        return "CHILD FAILED: pipe";
    }
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return "CHILD FAILED: fork";
    }
    if (child == 0) {
        close(channel[0]);
        int status = 0;
        std::string text;
        try {
            setConfigDir(p_configDir);
            text = p_body();
        } catch (const std::exception& error) {
            text = std::string("CHILD FAILED: ") + error.what();
            status = 1;
        }
        for (std::size_t written = 0; written < text.size();) {
            const ssize_t n = write(channel[1], text.data() + written, text.size() - written);
            if (n <= 0) {
                _exit(3);
            }
            written += static_cast<std::size_t>(n);
        }
        close(channel[1]);
        _exit(status);
    }
    close(channel[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + p_deadline;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{channel[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n <= 0) {
            break; // the child closed its end
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    if (timedOut) {
        kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (timedOut) {
        return "CHILD FAILED: no end before the deadline; output so far: " + text;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "CHILD FAILED: status " + std::to_string(status) + "; output: " + text;
    }
    return text;
}
#endif

// Joins results as "a,b,c" for comparison in the parent.
inline std::string joined(std::initializer_list<int> p_values) {
    std::string text;
    for (const int value : p_values) {
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return text;
}

} // namespace e2e
