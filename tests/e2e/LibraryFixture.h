#pragma once

// Helpers for tests that use the real libVelkorRP.so through its exports, as a host does:
// - ConfigDir: a temporary directory holding a VelkorRP.ini written by the test;
// - Library: the library loaded by path, its eleven functions bound (Rp1210Library.h);
// - runInChild: runs a piece of test code in a child process that loads the library with its own
//   VELKORRP_CONFIG_DIR, so that every test sees the library freshly loaded with its own configuration,
//   and hands back the text that the code produced.

#include "Rp1210Library.h"
#include "VelkorRP.h"

#ifdef _WIN32
#include <windows.h>
#else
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

// libVelkorRP.so loaded by path through the tools' binding, RP1210C's three later functions required;
// unloaded when destroyed. The configuration is read at load, from VELKORRP_CONFIG_DIR as it is at
// that moment.
class Library : public rphost::Library {
public:
    explicit Library(const char* p_path = VELKORRP_LIBRARY_PATH)
        : rphost::Library(p_path, rphost::LaterFunctions::Required) {}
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
