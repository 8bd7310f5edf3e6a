#pragma once

// A fixture for tests through the exports against the in-process simulated cable: one or two
// simulators, a VelkorRP.ini whose devices 1 and 2 name their ports, and the library loaded fresh for
// each test (the configuration is read at load, so VELKORRP_CONFIG_DIR is set before dlopen).

#include "Cable.h"
#include "LibraryFixture.h"
#include "ReadLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Protocol sections of the test configuration: every framer, and sections without one (2, 4, 11).
inline std::string cableIni(const std::string& p_port1, const std::string& p_port2) {
    std::string text = "[VendorInformation]\nName=Velkor COM cable\nMessageString=m\nErrorString=e\n"
                       "TimestampWeight=1\nDevices=1,2,3\nProtocols=0,1,2,4,6,7,8,9,10,11\n";
    const std::string ports[] = {p_port1, p_port2, p_port1};
    for (int id = 1; id <= 3; ++id) {
        text += "[DeviceInformation" + std::to_string(id) + "]\nDeviceID=" + std::to_string(id) +
                "\nDeviceDescription=d\nDeviceName=n\nDeviceParams=" + ports[id - 1] + "\n";
    }
    const std::pair<int, const char*> protocols[] = {{0, "J1939"}, {1, "CAN"},       {2, "P2"},
                                                     {4, "P4"},    {6, "J1708"},     {7, "ALDL"},
                                                     {8, "ATAHS"}, {9, "TESTATAHS"}, {10, "ISO15765"},
                                                     {11, "P11"}};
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

    // The next message of a client (timestamp included), waiting up to p_timeout: a blocking read
    // bounded for the wait by command 215, whose bound is taken off again afterwards.
    std::optional<Bytes> read(short p_client, std::chrono::milliseconds p_timeout = 2000ms) {
        char buffer[2048]; // the largest: a 1785-byte J1939 message with its header, echo byte and timestamp
        const auto wanted = std::max<std::chrono::milliseconds::rep>(p_timeout.count(), 1);
        // [0] * [1] ms, at least the wait asked for (at most 255 * 255 ms).
        const auto step = std::min<std::chrono::milliseconds::rep>(wanted, 255);
        const auto times = std::min<std::chrono::milliseconds::rep>((wanted + step - 1) / step, 255);
        if (command(p_client, RP1210_Set_BlockTimeout,
                    {static_cast<std::uint8_t>(times), static_cast<std::uint8_t>(step)}) != 0) {
            return std::nullopt;
        }
        const short n = rp->readMessage(p_client, buffer, sizeof buffer, 1);
        command(p_client, RP1210_Set_BlockTimeout, {0, 0});
        if (n > 0) {
            return Bytes(buffer, buffer + n);
        }
        return std::nullopt;
    }

    // The message without its timestamp (ReadLayout.h takes read messages apart).
    static Bytes body(const Bytes& p_message) { return rphost::bodyOf(p_message); }
    static std::uint32_t stamp(const Bytes& p_message) { return rphost::stampOf(p_message); }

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
