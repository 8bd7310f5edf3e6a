// A 32-bit RP1210 host as the installer's check runs it (tests/installer/check-installer.sh): it
// loads VelkorRP.dll by its bare name, as hosts do, which a 32-bit program on 64-bit Windows finds in
// SysWOW64, and talks through it to the cable of device 1 of the installed VelkorRP.ini (COM1, where
// the check links a simulated cable). It prints what it did, one line each, and exits 0 when the
// library came from SysWOW64, connected, sent with a blocking send and disconnected. A 32-bit program
// on 64-bit Windows (WoW64) sees SysWOW64 under the name of the system folder as well, and Wine names
// a module loaded from there so: either name is SysWOW64 for it. The library is loaded and bound as the
// tools load and bind it (Rp1210Library.h).
//
//   installed_dll_host.exe                 the run above
//   installed_dll_host.exe --share HOST    a 32-bit and a 64-bit host on one cable: this one connects,
//                                          then runs HOST (the 64-bit build of this program) with
//                                          --send, which connects to the same device while this one
//                                          holds it and sends; this one then reads what it sent
//   installed_dll_host.exe --send          connects, sends with a blocking send, disconnects
// Each exits 0 when every step gave what it should.
#include "Rp1210Library.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string lower(std::string p_text) {
    for (char& c : p_text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return p_text;
}

// Whether p_path is VelkorRP.dll in SysWOW64, by either of its names, in a WoW64 process.
bool inSysWow64(const std::string& p_path) {
    BOOL wow64 = FALSE;
    char systemFolder[MAX_PATH] = {};
    char wow64Folder[MAX_PATH] = {};
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64 ||
        GetSystemDirectoryA(systemFolder, MAX_PATH) == 0 || GetSystemWow64DirectoryA(wow64Folder, MAX_PATH) == 0) {
        return false;
    }
    const std::string path = lower(p_path);
    return path == lower(std::string(systemFolder) + "\\VelkorRP.dll") ||
           path == lower(std::string(wow64Folder) + "\\VelkorRP.dll");
}

// PGN 0xEF00 to 0x21 from 0xF9, priority 6, eight data bytes.
char g_message[] = {0x00, static_cast<char>(0xEF), 0x00, 6, static_cast<char>(0xF9), 0x21, 1, 2, 3, 4, 5, 6, 7, 8};

std::string hex(const char* p_bytes, int p_count) {
    std::string text;
    char digits[3];
    for (int i = 0; i < p_count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(p_bytes[i]));
        text += digits;
    }
    return text;
}

// Runs p_program --send and waits (a minute at most) for its end: its exit code, -1 when it did not run.
int runSender(const std::string& p_program) {
    std::string line = "\"" + p_program + "\" --send";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessA(p_program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &started) == 0) {
        return -1;
    }
    CloseHandle(started.hThread);
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(started.hProcess, 60000) != WAIT_OBJECT_0 || GetExitCodeProcess(started.hProcess, &code) == 0) {
        TerminateProcess(started.hProcess, 1);
        code = static_cast<DWORD>(-1);
    }
    CloseHandle(started.hProcess);
    return static_cast<int>(code);
}

int share(rphost::Library& p_library, const std::string& p_sender) {
    const short client = p_library.clientConnect(nullptr, 1, "J1939", 0, 0, 0);
    std::printf("share: connect: %d\n", client);
    if (client < 0) {
        return 1;
    }
    // Every message passes; a blocking read waits 20 s at most (80 x 250 ms).
    char timeout[] = {80, static_cast<char>(250)};
    const bool set = p_library.sendCommand(3, client, nullptr, 0) == 0 &&
                     p_library.sendCommand(215, client, timeout, sizeof timeout) == 0;
    std::fflush(stdout);
    const int sender = runSender(p_sender);
    std::printf("share: the other host's run: %d\n", sender);
    // What the other host sent, after the time stamp, among whatever else the bus carries; a read
    // that waits 20 s for nothing ends the search.
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) {
        char buffer[2048] = {};
        const short got = p_library.readMessage(client, buffer, sizeof buffer, 1);
        if (got <= 0) {
            break;
        }
        seen = got == 4 + static_cast<short>(sizeof g_message) && hex(buffer + 4, got - 4) == hex(g_message, sizeof g_message);
    }
    std::printf("share: read what the other host sent: %s\n", seen ? "yes" : "no");
    const short disconnected = p_library.clientDisconnect(client);
    std::printf("share: disconnect: %d\n", disconnected);
    return set && sender == 0 && seen && disconnected == 0 ? 0 : 1;
}

int sendOne(rphost::Library& p_library) {
    const short client = p_library.clientConnect(nullptr, 1, "J1939", 0, 0, 0);
    std::printf("send: connect (the other host holds the cable): %d\n", client);
    const short sent = client >= 0 ? p_library.sendMessage(client, g_message, sizeof g_message, 0, 1) : -1;
    std::printf("send: blocking send: %d\n", sent);
    const short disconnected = client >= 0 ? p_library.clientDisconnect(client) : -1;
    std::printf("send: disconnect: %d\n", disconnected);
    std::fflush(stdout);
    return client >= 0 && sent == 0 && disconnected == 0 ? 0 : 1;
}

} // namespace

int main(int p_count, char** p_arguments) {
    const std::string mode = p_count > 1 ? p_arguments[1] : "";
    std::unique_ptr<rphost::Library> library;
    try {
        library = std::make_unique<rphost::Library>(rphost::DEFAULT_LIBRARY, rphost::LaterFunctions::Required);
    } catch (const rphost::LoadFailure& failure) {
        std::printf("load: %s\n", failure.what());
        return 1;
    }
    char path[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA(rphost::DEFAULT_LIBRARY), path, MAX_PATH);
    const bool fromSysWow64 = inSysWow64(path);
    std::printf("loaded: %s\n", path);
    std::printf("from SysWOW64 in a 32-bit process: %s\n", fromSysWow64 ? "yes" : "no");
    if (mode == "--send") {
        return sendOne(*library);
    }
    if (mode == "--share" && p_count > 2) {
        return share(*library, p_arguments[2]);
    }

    const short client = library->clientConnect(nullptr, 1, "J1939", 0, 0, 0);
    std::printf("connect: %d\n", client);
    const short sent = client >= 0 ? library->sendMessage(client, g_message, sizeof g_message, 0, 1) : -1;
    std::printf("blocking send: %d\n", sent);
    const short disconnected = client >= 0 ? library->clientDisconnect(client) : -1;
    std::printf("disconnect: %d\n", disconnected);
    library.reset();
    return fromSysWow64 && client >= 0 && sent == 0 && disconnected == 0 ? 0 : 1;
}
