// The exports of the real library, each test in a child process with its own configuration.
#include "LibraryFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using e2e::ConfigDir;
using e2e::joined;
using e2e::Library;
using e2e::runInChild;

// Bytes of a buffer as text; 0xEE marks a byte the call must not touch.
std::string shown(const char* p_buffer, std::size_t p_size) {
    std::string text;
    for (std::size_t i = 0; i < p_size; ++i) {
        text +=
            static_cast<unsigned char>(p_buffer[i]) == 0xEE ? std::string("~") : std::string(1, p_buffer[i]);
    }
    return text;
}

TEST(Exports, GetErrorMsgCopiesTheTextOfEveryCode) {
    const std::string texts = runInChild("", [] {
        Library rp;
        std::string out;
        for (int code = 120; code <= 200; ++code) {
            char buffer[80];
            std::memset(buffer, 0xEE, sizeof buffer);
            const short result = rp.getErrorMsg(static_cast<short>(code), buffer);
            out += std::to_string(code) + ":" + std::to_string(result) + ":";
            out += result == 0 ? std::string(buffer) : shown(buffer, 4);
            // Nothing is written after the terminating NUL.
            if (result == 0 && static_cast<unsigned char>(buffer[std::strlen(buffer) + 1]) != 0xEE) {
                out += "(wrote beyond the NUL)";
            }
            out += "\n";
        }
        return out;
    });
    std::string expected;
    const char* const known[] = {
        "The DLL is not initialized.",
        "An invalid client Id was given.",
        "The client is already connected.",
        "The client area is full.",
        "Could not free memory.",
        "There is not enough memory.",
        "An invalid device Id was given.",
        "The device is in use.",
        "An invalid protocol was given.",
        "The transmit buffer is full.",
        "the transmit buffer is corrupt.",
        "The receive queue is full.",
        "The receive queue is corrupt.",
        "The given message was too long.",
        "The hardware is not responding.",
        "The command is not supported.",
        "An invalid command was given.",
        "Transmit message status.",
        "Address claim failed.",
        "Could not set the priority.",
        "The client has disconnected.",
        "The connect is not allowed",
        "Change mode failed.",
        "The bus is off.",
        "Could not transmit address claimed.",
        "Address lost.",
        "The error code was not found.",
        "Block is not allowed.",
        "There are multiple clients connected.",
        "Address never claimed.",
        "A window handle is required.",
        "The message was not sent.",
        "The maximum notification has been exceeded.",
        "The maximum filters have been exceeded.",
        "The hardware status has changed.",
    };
    const char* const own[] = {"A processing error has ocurred", "Could not open the desired COM port.",
                               "Could not create the read and write threads."};
    for (int code = 120; code <= 200; ++code) {
        expected += std::to_string(code) + ":";
        if (code >= 128 && code <= 162) {
            expected += std::string("0:") + known[code - 128];
        } else if (code >= 193 && code <= 195) {
            expected += std::string("0:") + own[code - 193];
        } else {
            expected += "154:~~~~"; // no text: 154, buffer untouched
        }
        expected += "\n";
    }
    EXPECT_EQ(texts, expected);
}

TEST(Exports, GetErrorMsgOddCodesAndNullBuffer) {
    const std::string result = runInChild("", [] {
        Library rp;
        char buffer[80];
        std::memset(buffer, 0xEE, sizeof buffer);
        std::string out;
        for (const int code : {0, -1, -128, 32767, 65664 /* 0x10080: its low 16 bits are 128 */}) {
            out += std::to_string(rp.getErrorMsg(static_cast<short>(code), buffer)) + ",";
        }
        out += buffer;
        // A null buffer: a code with a text gives 193 (nothing can be written); one without gives 154.
        out += "|" + joined({rp.getErrorMsg(ERR_INVALID_DEVICE, nullptr), rp.getErrorMsg(170, nullptr)});
        return out;
    });
    EXPECT_EQ(result, "154,154,154,154,0,The DLL is not initialized.|193,154");
}

TEST(Exports, ReadVersionAndHardwareStatus) {
    const std::string result = runInChild("", [] {
        Library rp;
        char places[8];
        std::memset(places, 0xEE, sizeof places);
        const short version = rp.readVersion(&places[0], &places[2], &places[4], &places[6]);
        std::string out = std::to_string(version) + ":" + shown(places, sizeof places);
        // Null places are skipped.
        char one = 'x';
        out += "|" + joined({rp.readVersion(nullptr, &one, nullptr, nullptr), one});
        out += "|" + joined({rp.readVersion(nullptr, nullptr, nullptr, nullptr)});

        char info[4];
        std::memset(info, 0xEE, sizeof info);
        out += "|" + joined({rp.getHardwareStatus(0, info, 4, 1), rp.getHardwareStatus(-1, nullptr, -5, 0)});
        out += ":" + shown(info, sizeof info);
        return out;
    });
    // A status buffer shorter than RP1210A's 16 bytes is refused before anything else is looked at.
    EXPECT_EQ(result, "0:1~8~2~0~|0,56|0|141,141:~~~~");
}

TEST(Exports, ConnectChecksProtocolThenDevice) {
    const ConfigDir config;
    config.writeIni(e2e::exampleIni("/nonexistent/velkor-port"));
    const std::string result = runInChild(config.path(), [] {
        Library rp;
        return joined({
            rp.clientConnect(nullptr, 9, "NOPE", 0, 0, 0),  // bad protocol and bad device: protocol first
            rp.clientConnect(nullptr, 1, nullptr, 0, 0, 0), // no protocol name
            rp.clientConnect(nullptr, 1, "j1939", 0, 0, 0), // names compare exactly
            rp.clientConnect(nullptr, 9, "J1939", 0, 0, 0), // good protocol, bad device
            rp.clientConnect(nullptr, -1, "ALDL", 0, 0, 0),
            // Both known: the device is tried; its port does not exist.
            rp.clientConnect(nullptr, 1, "J1708", 0, 0, 0),
        });
    });
    EXPECT_EQ(result, joined({ERR_INVALID_PROTOCOL, ERR_INVALID_PROTOCOL, ERR_INVALID_PROTOCOL,
                              ERR_INVALID_DEVICE, ERR_INVALID_DEVICE, ERR_COM_PORT_NOT_OPENED}));
}

// The vendor file's debug log, written from the library's load on; a log that cannot be written
// changes no call's answer.
TEST(Exports, TheVendorFilesDebugLogRecordsTheCallsAndNeverFailsThem) {
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable);
        const ConfigDir config;
        const std::string log =
            (std::filesystem::path(config.path()) / (writable ? "debug.log" : "missing/debug.log")).string();
        std::string ini = e2e::exampleIni("/nonexistent/velkor-port");
        ini.replace(ini.find("Devices=1,2"), 0, "DebugLevel=1\nDebugFile=" + log + "\nDebugFileSize=64\n");
        config.writeIni(ini);
        const std::string result = runInChild(config.path(), [] {
            Library rp;
            return joined({rp.clientConnect(nullptr, 1, "J1708", 0, 0, 0),
                           rp.clientConnect(nullptr, 1, "J1939:Baud=500", 0, 0, 0), rp.clientDisconnect(3)});
        });
        EXPECT_EQ(result, joined({ERR_COM_PORT_NOT_OPENED, ERR_INVALID_PROTOCOL, ERR_INVALID_CLIENT_ID}));
        std::ifstream in(log, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!writable) {
            EXPECT_FALSE(std::filesystem::exists(log));
            continue;
        }
        for (const char* line :
             {"\t-\tthe library was loaded, version ",
              "\t-\tRP1210_ClientConnect(device 1, \"J1708\", tx 0, rx 0, packetizing 0) = 194",
              "\t-\tRP1210_ClientConnect(device 1, \"J1939:Baud=500\", tx 0, rx 0, packetizing 0) "
              "= 136: The cable runs J1939 at 250 kbit/s only",
              "\tclient 3\tRP1210_ClientDisconnect() = 129"}) {
            EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
        }
    }
}

// Calls with client ids that name no client: -1, the table size (2) and an empty slot (0).
TEST(Exports, EveryBadClientIdIsRefused) {
    const ConfigDir config;
    config.writeIni(e2e::exampleIni());
    const std::string result = runInChild(config.path(), [] {
        Library rp;
        std::string out;
        char data[16] = {};
        for (const short id : {short{-1}, short{2}, short{0}, short{128}}) {
            out += joined({id, rp.clientDisconnect(id), rp.sendMessage(id, data, 4, 0, 0),
                           rp.sendMessage(id, data, 4, 0, 1), rp.sendCommand(3, id, data, 0),
                           rp.readMessage(id, data, 16, 0), rp.readMessage(id, data, 16, 1)}) +
                   "\n";
        }
        return out;
    });
    std::string expected;
    for (const int id : {-1, 2, 0, 128}) {
        expected += joined({id, 129, 129, 129, 129, -129, -129}) + "\n";
    }
    EXPECT_EQ(result, expected);
}

// A configuration that cannot be read leaves the library loaded but refusing every connect.
TEST(Exports, AnUnreadableConfigurationAnswers128) {
    const ConfigDir missingFile;
    const ConfigDir missingKey;
    std::string broken = e2e::exampleIni();
    broken.replace(broken.find("TimestampWeight=1"), 17, "TimestampWeight=");
    missingKey.writeIni(broken);
    const ConfigDir binary;
    binary.writeIni(std::string("\0\x01\x02[\xff]\n=\n", 9) + std::string(70000, '\x7f'));

    for (const ConfigDir* dir : {&missingFile, &missingKey, &binary}) {
        const std::string result = runInChild(dir->path(), [] {
            Library rp;
            char data[80] = {};
            return joined({rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0),
                           rp.clientConnect(nullptr, 1, nullptr, 0, 0, 0), rp.clientDisconnect(0),
                           rp.sendMessage(0, data, 1, 0, 0), rp.sendCommand(3, 0, data, 0),
                           rp.readMessage(0, data, 80, 0), rp.getErrorMsg(128, data)});
        });
        EXPECT_EQ(result, joined({128, 128, 129, 129, 129, -129, 0})) << dir->path();
    }
}

// The configuration is read at each load: unloading and loading again picks up a changed file.
TEST(Exports, EachLoadReadsTheConfigurationAgain) {
    const ConfigDir config;
    const std::string result = runInChild(config.path(), [&config] {
        std::string out;
        {
            Library rp;
            out += joined({rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0)});
        }
        config.writeIni(e2e::exampleIni("/nonexistent/velkor-port"));
        {
            Library rp;
            out += "," + joined({rp.clientConnect(nullptr, 1, "J1939", 0, 0, 0)});
        }
        return out;
    });
    EXPECT_EQ(result, joined({ERR_DLL_NOT_INITIALIZED, ERR_COM_PORT_NOT_OPENED}));
}

} // namespace
