#pragma once

// A fixture for tests through the exports against the in-process simulated cable: one or two
// simulators, a VelkorRP.ini whose devices 1 and 2 name their ports, and the library loaded fresh for
// each test (the configuration is read at load, so VELKORRP_CONFIG_DIR is set before dlopen).

#include "Cable.h"
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Protocol sections of the test configuration: every framer, and sections without one (2, 4, 10).
inline std::string cableIni(const std::string& p_port1, const std::string& p_port2) {
    std::string text = "[VendorInformation]\nName=Velkor COM cable\nMessageString=m\nErrorString=e\n"
                       "TimestampWeight=1\nDevices=1,2,3\nProtocols=0,1,2,4,6,7,8,9,10\n";
    const std::string ports[] = {p_port1, p_port2, p_port1};
    for (int id = 1; id <= 3; ++id) {
        text += "[DeviceInformation" + std::to_string(id) + "]\nDeviceID=" + std::to_string(id) +
                "\nDeviceDescription=d\nDeviceName=n\nDeviceParams=" + ports[id - 1] + "\n";
    }
    const std::pair<int, const char*> protocols[] = {{0, "J1939"}, {1, "CAN"},       {2, "P2"},
                                                     {4, "P4"},    {6, "J1708"},     {7, "ALDL"},
                                                     {8, "ATAHS"}, {9, "TESTATAHS"}, {10, "P10"}};
    for (const auto& [id, name] : protocols) {
        text += "[ProtocolInformation" + std::to_string(id) +
                "]\nProtocolDescription=d\nProtocolString=" + name + "\nDevices=1,2,3\n";
    }
    return text;
}

// p_ini with every device kept to the process that opens it (Shared=No): for the tests of what the
// library itself does with a port, its threads and the cable's events in its own log.
inline std::string exclusiveIni(std::string p_ini) {
    for (std::size_t at = p_ini.find("DeviceParams="); at != std::string::npos; at = p_ini.find("DeviceParams=", at)) {
        at = p_ini.find('\n', at) + 1;
        p_ini.insert(at, "Shared=No\n");
    }
    return p_ini;
}

class CableTest : public ::testing::Test {
protected:
    static constexpr std::size_t PREFIX = 4; // timestamp in front of every read message

    // p_secondCable: device 2 is a second simulator; otherwise its port does not exist.
    // p_linkPath: when not empty, cable 1 keeps a link of that path to its port, which device 1
    // names, so that the port has the same name after the cable is plugged in again.
    void start(bool p_secondCable = false, bool p_paced = false, const std::string& p_linkPath = {}) {
#ifdef _WIN32
        // A Windows cable keeps its COM name while unplugged, as a link of its own does here.
        static_cast<void>(p_linkPath);
        const std::string link;
#else
        const std::string link = p_linkPath;
#endif
        cable = std::make_unique<Cable>(Cable::Options{p_paced, link, {}});
        if (p_secondCable) {
            cable2 = std::make_unique<Cable>(Cable::Options{p_paced, "", {}});
        }
        startedIni = cableIni(link.empty() ? cable->portPath() : link, cable2 ? cable2->portPath() : MISSING_PORT);
        config.writeIni(startedIni);
        setConfigDir(config.path());
        rp = std::make_unique<Library>();
    }

    // The library loaded again with every device kept to this process (exclusiveIni).
    void reloadExclusive() {
        rp.reset();
        config.writeIni(exclusiveIni(startedIni));
        rp = std::make_unique<Library>();
    }
    // The configuration start() wrote.
    std::string startedIni;

    // A link name for cable 1 in this test's own folder. A test that unplugs its cable while a client
    // stays connected names the port by such a link: the link goes with the unplug, while a /dev/pts
    // name is soon another pseudo-terminal's, perhaps the cable of a test running beside this one,
    // which the library would open when it looks for its port again.
    std::string privateLinkPath() const { return config.path() + "/velkor-cable"; }

    void TearDown() override {
        rp.reset(); // unloading disconnects whatever a test left connected
        setConfigDir({});
        cable2.reset();
        cable.reset();
    }

    // p_packetizing: RP1210's flag; 0 lets the library take J1939 transports and deliver them whole,
    // nonzero delivers every frame, TP.CM and TP.DT included.
    short connect(short p_device, const char* p_protocol, std::int32_t p_tx = 0, std::int32_t p_rx = 0,
                  short p_packetizing = 0) {
        return rp->clientConnect(nullptr, p_device, p_protocol, p_tx, p_rx, p_packetizing);
    }

    // RP1210 passes the message as char*; the library only reads it.
    short send(short p_client, Bytes p_message, short p_block = 0) {
        return rp->sendMessage(p_client, reinterpret_cast<char*>(p_message.data()),
                               static_cast<short>(p_message.size()), 0, p_block);
    }

    short command(short p_client, short p_number, Bytes p_data = {}) {
        return rp->sendCommand(p_number, p_client, reinterpret_cast<char*>(p_data.data()),
                               static_cast<short>(p_data.size()));
    }

    // The next message of a client (timestamp included), waiting up to p_timeout.
    std::optional<Bytes> read(short p_client, std::chrono::milliseconds p_timeout = 2000ms) {
        const auto deadline = std::chrono::steady_clock::now() + p_timeout;
        char buffer[2048]; // the largest: a 1785-byte J1939 message with its header, echo byte and timestamp
        for (;;) {
            const short n = rp->readMessage(p_client, buffer, sizeof buffer, 0);
            if (n > 0) {
                return Bytes(buffer, buffer + n);
            }
            if (n < 0 || std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    // The message without its timestamp.
    static Bytes body(const Bytes& p_message) { return Bytes(p_message.begin() + PREFIX, p_message.end()); }
    static std::uint32_t stamp(const Bytes& p_message) {
        return std::uint32_t{p_message[0]} << 24 | std::uint32_t{p_message[1]} << 16 |
               std::uint32_t{p_message[2]} << 8 | p_message[3];
    }

    // The first frame of p_type the cable received at or after p_from, whose payload is p_payload.
    bool cableGot(std::uint8_t p_type, const Bytes& p_payload, std::chrono::milliseconds p_timeout = 2000ms,
                  std::size_t p_from = 0, Cable* p_cable = nullptr) {
        Cable& c = p_cable ? *p_cable : *cable;
        return c
            .waitForFrame(
                [&](const cablesim::ReceivedFrame& p_f) {
                    return p_f.type == p_type && p_f.payload == p_payload;
                },
                p_timeout, p_from)
            .has_value();
    }

    ConfigDir config;
    std::unique_ptr<Cable> cable;
    std::unique_ptr<Cable> cable2;
    std::unique_ptr<Library> rp;
};

} // namespace e2e
