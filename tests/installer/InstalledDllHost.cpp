// A 32-bit RP1210 host as the installer's check runs it (tests/installer/check-installer.sh): it
// loads VelkorRP.dll by its bare name, as hosts do, which a 32-bit program on 64-bit Windows finds in
// SysWOW64, and talks through it to the cable of device 1 of the installed VelkorRP.ini (COM1, where
// the check links a simulated cable). It prints what it did, one line each, and exits 0 when the
// library came from SysWOW64, connected, sent with a blocking send and disconnected. A 32-bit program
// on 64-bit Windows (WoW64) sees SysWOW64 under the name of the system folder as well, and Wine names
// a module loaded from there so: either name is SysWOW64 for it. The library is loaded and bound as the
// tools load and bind it (Rp1210Library.h).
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

} // namespace

int main() {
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

    const short client = library->clientConnect(nullptr, 1, "J1939", 0, 0, 0);
    std::printf("connect: %d\n", client);
    // PGN 0xEF00 to 0x21 from 0xF9, priority 6, eight data bytes.
    char message[] = {0x00, static_cast<char>(0xEF), 0x00, 6, static_cast<char>(0xF9), 0x21, 1, 2, 3, 4, 5, 6, 7, 8};
    const short sent = client >= 0 ? library->sendMessage(client, message, sizeof message, 0, 1) : -1;
    std::printf("blocking send: %d\n", sent);
    const short disconnected = client >= 0 ? library->clientDisconnect(client) : -1;
    std::printf("disconnect: %d\n", disconnected);
    library.reset();
    return fromSysWow64 && client >= 0 && sent == 0 && disconnected == 0 ? 0 : 1;
}
