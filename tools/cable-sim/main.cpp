// velkor-cable-sim: the simulated Velkor COM cable behind a pseudo-terminal, for demos and for
// running the adapter or the self-test against it by hand. Runs until SIGINT or SIGTERM.

#include "AldlModule.h"
#include "AtaModule.h"
#include "CableSimulator.h"
#include "ControlProtocol.h"
#include "ControlServer.h"
#include "EngineEcu.h"
#include "J1939Module.h"
#include "TrafficLog.h"
#include "UdsEcu.h"
#include "errors/Exception.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <sstream>
#include <string>

namespace {

struct Settings {
    cablesim::CableSimulator::Options options;
    bool silent = false;
    bool noAck = false;
    bool ata = true;
    bool aldl = true;
    bool j1939 = true;
    bool replay = false;
    bool ecu = false;
    std::optional<std::uint8_t> ecuContends;
    bool uds = false;
    cablesim::EcuIsoTp::Flow udsFlow;
    bool udsFlowGiven = false;
    std::optional<std::uint8_t> udsPending;
    std::string dataDir;
    bool serve = false;
    std::uint16_t servePort = 0;
    std::string linkFolder = ".";
};

void printHelp(const char* p_program) {
    std::cout
        << "Usage: " << p_program << " [options]\n"
        << "The simulated Velkor COM cable on a pseudo-terminal; prints the port path and runs\n"
        << "until interrupted (SIGINT or SIGTERM).\n\n"
        << "  --link PATH         also create a symbolic link PATH to the port (removed at exit)\n"
        << "  --paced             send at the line rate, 11520 bytes/s (115200 baud 8N1; default)\n"
        << "  --unpaced           send as fast as the pseudo-terminal takes\n"
        << "  --version a.b.c.d.e the five version bytes reported (default 1.2.0.0.5)\n"
        << "  --silent            answer nothing at all, no bus traffic\n"
        << "  --no-ack            leave mode requests unanswered\n"
        << "  --no-ata            no J1708/ATA modules (MID 128, 143; link modes 5 and 7)\n"
        << "  --no-aldl           no ALDL module (link mode 6)\n"
        << "  --no-j1939          no J1939 modules (link mode 2)\n"
        << "  --replay            periodic traffic from the truck recordings (source 0 / MID 128)\n"
        << "  --ecu               an engine ECU at J1939 address 0: its address claim, a DM1 with two\n"
        << "                      faults as a BAM every second (not with --replay: the recording's own\n"
        << "                      DM1s play), its VIN by RTS/CTS to a requester with a claimed address\n"
        << "  --ecu-contend ADDR  with --ecu: the ECU also claims ADDR (0..253) with a NAME lower than a\n"
        << "                      diagnostic tool's, so that a tool claiming ADDR loses it\n"
        << "  --uds               a UDS ECU on the CAN bus (link mode 2), ISO 15765-2 normal fixed addressing:\n"
        << "                      requests to 18DA00F1 (target 00 from tester F1), answers from 18DAF100;\n"
        << "                      sessions (10), tester present (3E), read data (22: F190 the VIN, F18C a\n"
        << "                      serial number, 4000 a 4000-byte DID, 0100 writable by 2E), the engine's\n"
        << "                      faults (19 02), clear them (14), negative responses (7F)\n"
        << "  --uds-flow BS ST    with --uds: the block size and STmin (two hexadecimal bytes) of its flow\n"
        << "                      control (default 00 00)\n"
        << "  --uds-wait          with --uds: one flow control wait before each continue\n"
        << "  --uds-pending SID   with --uds: a response pending (7F SID 78) before each answer to the\n"
        << "                      service SID (one hexadecimal byte, e.g. 22)\n"
        << "  --data-dir DIR      folder of the recordings (default: $VELKOR_DATA_DIR or the built-in one)\n"
        << "  --serve PORT        make no cable; serve the control protocol on 127.0.0.1:PORT (0: any\n"
        << "                      free port) and make cables as its clients ask; prints the port\n"
        << "  --link-folder DIR   with --serve: the folder of the cables' links (default: .)\n"
        << "  --help              this text\n\n"
        << "Its port is a pseudo-terminal of the user who starts it. A real cable's port (/dev/ttyUSB0,\n"
        << "/dev/ttyS0) belongs to the group dialout: a user outside it gets Permission denied there, and\n"
        << "the library answers 194. Join it with `sudo adduser $USER dialout`, then log in again.\n";
}

bool parseVersion(const std::string& p_text, cablesim::CableSimulator::Version& p_version) {
    std::istringstream in(p_text);
    for (std::size_t i = 0; i < p_version.size(); ++i) {
        unsigned value = 0;
        char dot = '.';
        if (!(in >> value) || value > 255 || (i + 1 < p_version.size() && (!(in >> dot) || dot != '.'))) {
            return false;
        }
        p_version[i] = static_cast<std::uint8_t>(value);
    }
    return in.peek() == std::char_traits<char>::eof();
}

// 0: run; 1: done (help); 2: bad arguments.
int parseArguments(int p_count, char** p_arguments, Settings& p_settings) {
    for (int i = 1; i < p_count; ++i) {
        const std::string argument = p_arguments[i];
        const bool hasValue = i + 1 < p_count;
        if (argument == "--help" || argument == "-h") {
            printHelp(p_arguments[0]);
            return 1;
        } else if (argument == "--link" && hasValue) {
            p_settings.options.linkPath = p_arguments[++i];
        } else if (argument == "--paced") {
            p_settings.options.paced = true;
        } else if (argument == "--unpaced") {
            p_settings.options.paced = false;
        } else if (argument == "--version" && hasValue) {
            if (!parseVersion(p_arguments[++i], p_settings.options.version)) {
                std::cerr << "Bad version (want five numbers 0..255 as a.b.c.d.e): " << p_arguments[i]
                          << "\n";
                return 2;
            }
        } else if (argument == "--silent") {
            p_settings.silent = true;
        } else if (argument == "--no-ack") {
            p_settings.noAck = true;
        } else if (argument == "--no-ata") {
            p_settings.ata = false;
        } else if (argument == "--no-aldl") {
            p_settings.aldl = false;
        } else if (argument == "--no-j1939") {
            p_settings.j1939 = false;
        } else if (argument == "--replay") {
            p_settings.replay = true;
        } else if (argument == "--ecu") {
            p_settings.ecu = true;
        } else if (argument == "--ecu-contend" && hasValue) {
            const auto address = cablesim::control::number(p_arguments[++i], 0, 253);
            if (!address) {
                std::cerr << "Bad address (want 0..253): " << p_arguments[i] << "\n";
                return 2;
            }
            p_settings.ecuContends = static_cast<std::uint8_t>(*address);
        } else if (argument == "--uds") {
            p_settings.uds = true;
        } else if (argument == "--uds-flow" && i + 2 < p_count) {
            const auto blockSize = cablesim::control::fromHex(p_arguments[++i]);
            const auto stMin = cablesim::control::fromHex(p_arguments[++i]);
            if (!blockSize || !stMin || blockSize->size() != 1 || stMin->size() != 1) {
                std::cerr << "Bad flow control (want two hexadecimal bytes, e.g. 08 0a)\n";
                return 2;
            }
            p_settings.udsFlow.blockSize = blockSize->front();
            p_settings.udsFlow.stMin = stMin->front();
            p_settings.udsFlowGiven = true;
        } else if (argument == "--uds-wait") {
            p_settings.udsFlow.waitFirst = true;
            p_settings.udsFlowGiven = true;
        } else if (argument == "--uds-pending" && hasValue) {
            const auto service = cablesim::control::fromHex(p_arguments[++i]);
            if (!service || service->size() != 1) {
                std::cerr << "Bad service (want one hexadecimal byte, e.g. 22): " << p_arguments[i] << "\n";
                return 2;
            }
            p_settings.udsPending = service->front();
        } else if (argument == "--serve" && hasValue) {
            const auto port = cablesim::control::number(p_arguments[++i], 0, 65535);
            if (!port) {
                std::cerr << "Bad port (want 0..65535): " << p_arguments[i] << "\n";
                return 2;
            }
            p_settings.serve = true;
            p_settings.servePort = static_cast<std::uint16_t>(*port);
        } else if (argument == "--link-folder" && hasValue) {
            p_settings.linkFolder = p_arguments[++i];
        } else if (argument == "--data-dir" && hasValue) {
            p_settings.dataDir = p_arguments[++i];
        } else {
            std::cerr << "Unknown or incomplete option: " << argument << " (see --help)\n";
            return 2;
        }
    }
    if (p_settings.ecuContends && !p_settings.ecu) {
        std::cerr << "--ecu-contend needs --ecu\n";
        return 2;
    }
    if ((p_settings.udsFlowGiven || p_settings.udsPending) && !p_settings.uds) {
        std::cerr << "--uds-flow, --uds-wait and --uds-pending need --uds\n";
        return 2;
    }
    return 0;
}

// The control server until a stop signal; the signals arrive on a descriptor the server waits on.
int serve(const Settings& p_settings, const sigset_t& p_signals) {
    cablesim::ControlServer server(p_settings.linkFolder, p_settings.servePort);
    const int stop = ::signalfd(-1, &p_signals, SFD_CLOEXEC);
    if (stop < 0) {
        std::cerr << "velkor-cable-sim: no signal descriptor\n";
        return EXIT_FAILURE;
    }
    std::cout << server.port() << std::endl;
    server.run(stop);
    ::close(stop);
    std::cerr << "Stopping." << std::endl;
    return 0;
}

int run(const Settings& p_settings, const sigset_t& p_signals) {
    if (p_settings.serve) {
        return serve(p_settings, p_signals);
    }
    cablesim::CableSimulator cable(p_settings.options);
    cable.setSilent(p_settings.silent);
    cable.setAckEnabled(!p_settings.noAck);
    const std::string dataDir =
        p_settings.dataDir.empty() ? cablesim::TrafficLog::dataDir() : p_settings.dataDir;
    if (p_settings.j1939) {
        auto& module = cable.addModule(std::make_unique<cablesim::J1939Module>());
        if (p_settings.replay) {
            module.loadPeriodicFromLog(dataDir + "/j1939-truck-traffic.log");
        }
    }
    if (p_settings.ecu) {
        auto& ecu = cable.addModule(std::make_unique<cablesim::EngineEcu>());
        // The recording has the engine's own DM1s: the ECU adds none of its own between them.
        ecu.setDm1(!p_settings.replay);
        if (p_settings.ecuContends) {
            ecu.contend(*p_settings.ecuContends);
        }
    }
    if (p_settings.uds) {
        auto& uds = cable.addModule(std::make_unique<cablesim::UdsEcu>());
        uds.setFlow(p_settings.udsFlow);
        uds.setPendingFor(p_settings.udsPending);
    }
    if (p_settings.ata) {
        auto& module = cable.addModule(std::make_unique<cablesim::AtaModule>());
        if (p_settings.replay) {
            module.loadPeriodicFromFile(dataDir + "/j1708-truck-traffic.txt");
        }
    }
    if (p_settings.aldl) {
        cable.addModule(std::make_unique<cablesim::AldlModule>());
    }
    std::cout << cable.portPath() << std::endl;
    if (!p_settings.options.linkPath.empty()) {
        std::cout << p_settings.options.linkPath << " -> " << cable.portPath() << std::endl;
    }
    int signal = 0;
    while (sigwait(&p_signals, &signal) != 0) {
    }
    std::cerr << "Stopping (signal " << signal << ")." << std::endl;
    return 0;
}

} // namespace

int main(int p_count, char** p_arguments) {
    Settings settings;
    const int parsed = parseArguments(p_count, p_arguments, settings);
    if (parsed != 0) {
        return parsed == 1 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    // Block the stop signals before any thread starts, so that every thread inherits the mask and
    // only sigwait() in the main thread takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        return run(settings, signals);
    } catch (const Exception& error) {
        std::cerr << "velkor-cable-sim: " << error.message() << "\n";
    } catch (const std::exception& error) {
        std::cerr << "velkor-cable-sim: " << error.what() << "\n";
    }
    return EXIT_FAILURE;
}
