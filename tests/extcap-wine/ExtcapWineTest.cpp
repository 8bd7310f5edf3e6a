// velkor-extcap.exe as Wireshark for Windows runs it, under Wine: it lists its interfaces, and captures
// from the simulated cable on COM32 (replaying the truck recordings) into a named pipe that this test
// makes and reads as Wireshark does, until the test closes the pipe. The captures are left in files
// that check-captures.sh reads with the Linux tshark.
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr DWORD DEADLINE_MS = 30000;
constexpr std::size_t PACKETS = 50; // the cable replays about ten messages a second of each bus

std::uint32_t little32(const Bytes& p_bytes, std::size_t p_at) {
    return std::uint32_t{p_bytes[p_at]} | std::uint32_t{p_bytes[p_at + 1]} << 8 |
           std::uint32_t{p_bytes[p_at + 2]} << 16 | std::uint32_t{p_bytes[p_at + 3]} << 24;
}

// The enhanced packet blocks among the whole blocks of p_file.
std::size_t packetCount(const Bytes& p_file) {
    std::size_t count = 0;
    for (std::size_t at = 0; at + 12 <= p_file.size();) {
        const std::uint32_t length = little32(p_file, at + 4);
        if (length < 12 || at + length > p_file.size()) {
            break;
        }
        count += little32(p_file, at) == 6 ? 1U : 0U;
        at += length;
    }
    return count;
}

struct Started {
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr; // the reading end of its standard output, when asked for
};

Started start(const std::string& p_arguments, bool p_captureOutput) {
    std::string command = "\"" VELKOR_EXTCAP_PATH "\" " + p_arguments;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    Started started;
    HANDLE write = nullptr;
    if (p_captureOutput) {
        CreatePipe(&started.output, &write, &inherit, 0);
        SetHandleInformation(started.output, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    const BOOL created = CreateProcessA(nullptr, command.data(), nullptr, nullptr, p_captureOutput, 0,
                                        nullptr, nullptr, &startup, &started.process);
    if (write != nullptr) {
        CloseHandle(write);
    }
    EXPECT_TRUE(created) << command << ": error " << GetLastError();
    return started;
}

// Waits for the program's end; its exit status, or -1 at the deadline (then it is killed).
long finish(Started& p_started) {
    long status = -1;
    if (WaitForSingleObject(p_started.process.hProcess, DEADLINE_MS) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(p_started.process.hProcess, &code);
        status = static_cast<long>(code);
    } else {
        TerminateProcess(p_started.process.hProcess, 99);
        WaitForSingleObject(p_started.process.hProcess, INFINITE);
    }
    CloseHandle(p_started.process.hProcess);
    CloseHandle(p_started.process.hThread);
    return status;
}

class ExtcapWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_config.writeIni(e2e::exampleIni("COM32", "COM1"));
        SetEnvironmentVariableA("VELKORRP_CONFIG_DIR", m_config.path().c_str());
    }
    void TearDown() override { SetEnvironmentVariableA("VELKORRP_CONFIG_DIR", nullptr); }

    e2e::ConfigDir m_config;
};

TEST_F(ExtcapWineTest, ListsTheConfiguredInterfaces) {
    Started list = start("--extcap-interfaces", true);
    std::string output;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(list.output, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        output.append(chunk, got);
    }
    CloseHandle(list.output);
    EXPECT_EQ(finish(list), 0);
    for (const char* name : {"velkor-1-j1939", "velkor-1-j1708", "velkor-2-j1939", "velkor-2-j1708"}) {
        EXPECT_NE(output.find(std::string("interface {value=") + name + "}"), std::string::npos) << name << "\n"
                                                                                                  << output;
    }
    EXPECT_EQ(output.find("-can}"), std::string::npos) << "the configuration gives no device CAN";
}

// Each interface into a named pipe until the pipe's reader (this test) closes it: then the program
// ends by itself, disconnected, with status 0, and the pipe held a pcapng of whole packets. No
// --library: the program loads VelkorRP.dll from its own folder, where the build puts both.
TEST_F(ExtcapWineTest, CapturesIntoANamedPipeUntilItsReaderCloses) {
    for (const char* interface : {"velkor-1-j1939", "velkor-1-j1708"}) {
        SCOPED_TRACE(interface);
        const std::string pipeName =
            "\\\\.\\pipe\\velkor-extcap-test-" + std::to_string(GetCurrentProcessId()) + "-" + interface;
        const HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        ConnectNamedPipe(pipe, &overlapped); // ends when the program opens the pipe
        Started capture =
            start(std::string("--capture --extcap-interface ") + interface + " --fifo " + pipeName, false);
        const HANDLE connectOrEnd[] = {event, capture.process.hProcess};
        ASSERT_EQ(WaitForMultipleObjects(2, connectOrEnd, FALSE, DEADLINE_MS), WAIT_OBJECT_0)
            << "the program did not open the pipe";

        Bytes file;
        std::uint8_t chunk[65536];
        while (packetCount(file) < PACKETS) {
            ResetEvent(event);
            DWORD got = 0;
            if (!ReadFile(pipe, chunk, sizeof chunk, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
                break;
            }
            if (WaitForSingleObject(event, DEADLINE_MS) != WAIT_OBJECT_0) {
                CancelIo(pipe);
                break;
            }
            if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE) || got == 0) {
                break;
            }
            file.insert(file.end(), chunk, chunk + got);
        }
        CloseHandle(pipe);
        CloseHandle(event);
        EXPECT_EQ(finish(capture), 0);
        EXPECT_GE(packetCount(file), PACKETS);
        std::ofstream(std::string(CAPTURE_FOLDER "/") + interface + ".pcapng", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
}

} // namespace
