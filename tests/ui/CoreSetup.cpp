#include "CoreSetup.h"

#include "selftest/core/AdapterLibrary.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#ifdef VELKOR_UI_CABLE
#include "AldlModule.h"
#include "AtaModule.h"
#include "CableSimulator.h"
#include "J1939Module.h"
#else
#include "StandInScript.h"
#endif

#include <dlfcn.h>

namespace selftest::test {

namespace {

namespace fs = std::filesystem;

const char* const BUSES[] = {"ATA", "ALDL", "J1939"};

fs::path s_folder;

fs::path programKey() {
    return s_folder / "settings/SOFTWARE/Tessaly Labs/VelkorRP/VelkorSelfTest";
}

void writeDword(const fs::path& p_file, int p_value) {
    std::ofstream(p_file) << "dword:" << p_value << "\n";
}

void makeFolders() {
    char pattern[] = "/tmp/velkor-ui.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    s_folder = pattern;
    // The keys exist, as installation makes them; their values are the tests' business.
    for (const char* key : {"Main", "ATA", "ALDL", "J1939"}) {
        fs::create_directories(programKey() / key);
    }
    setenv("VELKOR_SETTINGS_DIR", (s_folder / "settings").c_str(), 1);
}

#ifdef VELKOR_UI_CABLE

// COM1 is a link that the tests point at one of two simulated cables: one with the three bus
// modules, one without any (no bus traffic). COM2 names a port that does not exist.
std::unique_ptr<cablesim::CableSimulator> s_cable;
std::unique_ptr<cablesim::CableSimulator> s_quietCable;

void pointCom1At(const cablesim::CableSimulator& p_cable) {
    const fs::path port = s_folder / "com1";
    fs::remove(port);
    fs::create_symlink(p_cable.portPath(), port);
}

void writeConfiguration() {
    std::ofstream ini(s_folder / "VelkorRP.ini");
    ini << "[VendorInformation]\nName=Velkor COM (window tests)\nMessageString=VelkorRPMessage\n"
           "ErrorString=VelkorRPError\nTimestampWeight=1000\nDevices=1,2\nProtocols=0,6,7\n\n"
           "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=simulated "
           "cable\nDeviceName=COM1\nDeviceParams="
        << (s_folder / "com1").string()
        << "\n\n[DeviceInformation2]\nDeviceID=2\nDeviceDescription=no cable\nDeviceName=COM2\nDeviceParams="
        << (s_folder / "no-such-port").string()
        << "\n\n[ProtocolInformation0]\nProtocolDescription=SAE J1939\nProtocolString=J1939\nDevices=1,2\n\n"
           "[ProtocolInformation6]\nProtocolDescription=SAE J1708\nProtocolString=J1708\nDevices=1,2\n\n"
           "[ProtocolInformation7]\nProtocolDescription=GM ALDL\nProtocolString=ALDL\nDevices=1,2\n";
}

#else

using standin::Bytes;
using standin::ReadItem;
using standin::Script;

std::unique_ptr<Script> s_script;
bool s_quiet = false;

Bytes text(const std::string& p_text) {
    return Bytes(p_text.begin(), p_text.end());
}

// The stand-in as a cable with live buses: traffic after every connect (none on a quiet cable) and
// the modules' replies to the three test messages.
void liveCable(Script& p_script) {
    p_script.onConnect = [](const std::string& p_protocol) -> std::vector<ReadItem> {
        if (s_quiet) {
            return {};
        }
        if (p_protocol == "J1708") {
            return {Script::item({128, 84, 0})};
        }
        if (p_protocol == "ALDL") {
            return {Script::item(text("ABC0000\r\n"))};
        }
        return {Script::item({0x00, 0xF0, 0x00, 3, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8})};
    };
    p_script.onSend = [](const std::string& p_protocol, const Bytes& p_sent) -> std::vector<ReadItem> {
        if (p_protocol == "J1708" && p_sent == Bytes{3, 172, 128, 240, 128}) {
            return {Script::item({128, 240, 5})};
        }
        if (p_protocol == "ALDL" && p_sent == text("KHQ")) {
            return {Script::item(text("K-H/KORVELAN\r\n"))};
        }
        if (p_protocol == "J1939" && p_sent == Bytes{0x22, 0xFF, 0, 0, 0xF9, 0x21, 10, 1, 0, 0, 0, 0, 0, 0}) {
            return {Script::item({0xF9, 0xFF, 0, 6, 33, 255, 10, 1, 0, 0, 0, 0, 0, 0})};
        }
        return {};
    };
}

#endif

} // namespace

#ifdef VELKOR_UI_CABLE

void CoreSetup::prepare() {
    makeFolders();
    s_cable = std::make_unique<cablesim::CableSimulator>();
    s_cable->addModule(std::make_unique<cablesim::J1939Module>());
    s_cable->addModule(std::make_unique<cablesim::AtaModule>());
    s_cable->addModule(std::make_unique<cablesim::AldlModule>());
    s_quietCable = std::make_unique<cablesim::CableSimulator>();
    pointCom1At(*s_cable);
    writeConfiguration();
    setenv("VELKORRP_CONFIG_DIR", s_folder.c_str(), 1);
}

void CoreSetup::cleanUp() {
    s_cable.reset();
    s_quietCable.reset();
    fs::remove_all(s_folder);
}

std::string CoreSetup::libraryName(bool p_present) {
    return p_present ? AdapterLibrary::DEFAULT_LIBRARY_NAME : "libVelkorRP-absent.so";
}

void CoreSetup::busCreated() {}

void CoreSetup::portSelected(int) {}

void CoreSetup::quietCable(bool p_quiet) {
    pointCom1At(p_quiet ? *s_quietCable : *s_cable);
}

void CoreSetup::versionAnswered(bool p_answered) {
    s_cable->setVersionEnabled(p_answered);
}

#else

void CoreSetup::prepare() {
    makeFolders();
    s_script = std::make_unique<Script>();
    liveCable(*s_script);
}

void CoreSetup::cleanUp() {
    s_script.reset();
    fs::remove_all(s_folder);
}

std::string CoreSetup::libraryName(bool p_present) {
    return p_present ? STANDIN_LIBRARY : "libVelkorRP-absent.so";
}

void CoreSetup::busCreated() {
    void* handle = ::dlopen(STANDIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        throw std::runtime_error("the stand-in library is not loaded");
    }
    using Attach = void (*)(Script*);
    auto attach = reinterpret_cast<Attach>(::dlsym(handle, "StandIn_attach"));
    {
        std::lock_guard<std::mutex> lock(s_script->mutex);
        s_script->connectResult = 0;
        s_script->versionResult = 0;
        s_script->connected = false;
        s_script->reads.clear();
    }
    if (attach != nullptr) {
        attach(s_script.get());
    }
    ::dlclose(handle);
}

void CoreSetup::portSelected(int p_comPort) {
    // The stand-in serves one device: on COM2 it refuses the port as a missing one is refused.
    std::lock_guard<std::mutex> lock(s_script->mutex);
    s_script->connectResult = static_cast<std::int16_t>(p_comPort == 1 ? 0 : 194);
}

void CoreSetup::quietCable(bool p_quiet) {
    s_quiet = p_quiet;
}

void CoreSetup::versionAnswered(bool p_answered) {
    std::lock_guard<std::mutex> lock(s_script->mutex);
    s_script->versionResult = static_cast<std::int16_t>(p_answered ? 0 : 142);
}

#endif

void CoreSetup::allowTestMaskChanges(bool p_allow) {
    const fs::path value = programKey() / "Main/AllowTestMaskChanges";
    if (p_allow) {
        writeDword(value, 1);
    } else {
        fs::remove(value);
    }
}

void CoreSetup::masks(const std::map<std::string, int>& p_masks) {
    for (const char* bus : BUSES) {
        const fs::path value = programKey() / bus / "TestMask";
        const auto found = p_masks.find(bus);
        if (found == p_masks.end()) {
            fs::remove(value);
        } else {
            writeDword(value, found->second);
        }
    }
}

std::map<std::string, int> CoreSetup::masks() {
    std::map<std::string, int> stored;
    for (const char* bus : BUSES) {
        std::ifstream file(programKey() / bus / "TestMask");
        std::string line;
        if (std::getline(file, line) && line.rfind("dword:", 0) == 0) {
            stored[bus] = std::stoi(line.substr(6));
        }
    }
    return stored;
}

bool CoreSetup::libraryLoaded() {
    void* handle = ::dlopen(libraryName().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

} // namespace selftest::test
