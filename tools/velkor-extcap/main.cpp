// velkor-extcap: the cable in Wireshark. A capture program of Wireshark's extcap interface: Wireshark
// (or tshark, or dumpcap) finds it in its extcap folder, asks it for its interfaces and starts it with
// one of them to capture into a pipe.
//
//   velkor-extcap --extcap-interfaces                       one interface a device and protocol family
//   velkor-extcap --extcap-interface velkor-1-j1939 --extcap-dlts
//   velkor-extcap --extcap-interface velkor-1-j1939 --extcap-config
//   velkor-extcap --extcap-interface velkor-1-j1939 --capture --fifo PATH [--library PATH] [--device ID]
//
// Interfaces are named velkor-DEVICE-FAMILY: j1939 and can (CAN frames, LINKTYPE_CAN_SOCKETCAN), j1708
// (LINKTYPE_USER0, read by the J1708 dissector installed with the tools), for each device of the
// library's configuration and each of these protocols the configuration gives it.
//
// A capture connects as an ordinary client of the RP1210 library with every message passing, sends
// nothing on the bus, and writes pcapng (Pcapng.h) to the pipe until the pipe's reader goes away or the
// program is told to stop (SIGINT or SIGTERM; Windows: Ctrl-C or Ctrl-Break); then it disconnects and
// ends with 0.

#include "Filters.h"
#include "Formats.h"
#include "Interruption.h"
#include "Rp1210Library.h"
#include "Options.h"
#include "Pcapng.h"
#include "Session.h"
#include "Stamps.h"
#include "platform/AdapterConfiguration.h"
#include "platform/PipeWriter.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* PROGRAM = "velkor-extcap";
constexpr const char* INTERFACE_PREFIX = "velkor-";

// The protocol families a capture interface is made for, by their RP1210 protocol names.
struct InterfaceKind {
    const char* suffix;   // in the interface name
    const char* protocol; // RP1210 protocol string
    const char* display;
};
constexpr InterfaceKind KINDS[] = {
    {"j1939", "J1939", "J1939"},
    {"can", "CAN", "CAN"},
    {"j1708", "J1708", "J1708/J1587"},
};

struct Interface {
    short device = 0;
    const InterfaceKind* kind = nullptr;
};

std::string interfaceName(short p_device, const InterfaceKind& p_kind) {
    return INTERFACE_PREFIX + std::to_string(p_device) + "-" + p_kind.suffix;
}

// velkor-1-j1939 -> device 1, J1939; nothing for a name not of this form.
std::optional<Interface> parseInterface(const std::string& p_name) {
    const std::string prefix = INTERFACE_PREFIX;
    if (p_name.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    const std::size_t dash = p_name.find('-', prefix.size());
    long device = 0;
    if (dash == std::string::npos ||
        !rphost::parseDecimal(p_name.substr(prefix.size(), dash - prefix.size()), 0, 32767, device)) {
        return std::nullopt;
    }
    for (const InterfaceKind& kind : KINDS) {
        if (p_name.substr(dash + 1) == kind.suffix) {
            return Interface{static_cast<short>(device), &kind};
        }
    }
    return std::nullopt;
}

struct Settings {
    bool listInterfaces = false;
    bool listDlts = false;
    bool listConfig = false;
    bool capture = false;
    std::string interface;
    std::string fifo;
    std::string library = rphost::DEFAULT_LIBRARY;
    std::optional<short> device; // default: the interface's
    long microsecondsPerUnit = 1000; // of the library's time stamps
    bool debug = false;          // --debug: what it does, on standard error
};

void printHelp() {
    std::cout << "Usage: " << PROGRAM << " --extcap-interfaces\n"
              << "       " << PROGRAM << " --extcap-interface NAME --extcap-dlts | --extcap-config\n"
              << "       " << PROGRAM << " --extcap-interface NAME --capture --fifo PATH [options]\n"
              << "Captures the traffic of an RP1210 device for Wireshark (an extcap program; Wireshark\n"
                 "starts it from its extcap folder). Interfaces: velkor-DEVICE-j1939, -can, -j1708.\n\n"
                 "  --library PATH  the RP1210 library (default "
              << rphost::DEFAULT_LIBRARY
              << ")\n"
                 "  --device ID     the device id (default: the interface's)\n"
                 "  --stamp-unit US microseconds per unit of the library's time stamps (default 1000)\n"
                 "  --debug         say on standard error when the capture starts\n"
                 "  -h, --help      this text\n";
}

// 0: run; 1: done (help); 2: bad arguments. Takes "--option value" and "--option=value"; ignores the
// options of the extcap interface it has no use for (--extcap-version, --extcap-capture-filter, ...).
int parseArguments(int p_count, char** p_arguments, Settings& p_settings) {
    for (int i = 1; i < p_count; ++i) {
        std::string option = p_arguments[i];
        std::optional<std::string> value;
        if (const std::size_t equals = option.find('='); option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option.resize(equals);
        }
        auto takeValue = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            if (i + 1 < p_count) {
                return std::string(p_arguments[++i]);
            }
            return std::nullopt;
        };
        if (option == "-h" || option == "--help") {
            printHelp();
            return 1;
        } else if (option == "--extcap-interfaces") {
            p_settings.listInterfaces = true;
        } else if (option == "--extcap-dlts") {
            p_settings.listDlts = true;
        } else if (option == "--extcap-config") {
            p_settings.listConfig = true;
        } else if (option == "--capture") {
            p_settings.capture = true;
        } else if (option == "--extcap-interface" || option == "--fifo" || option == "--library" ||
                   option == "--device" || option == "--stamp-unit") {
            const std::optional<std::string> text = takeValue();
            if (!text) {
                std::cerr << PROGRAM << ": " << option << " needs a value\n";
                return 2;
            }
            if (option == "--extcap-interface") {
                p_settings.interface = *text;
            } else if (option == "--fifo") {
                p_settings.fifo = *text;
            } else if (option == "--library") {
                p_settings.library = text->empty() ? std::string(rphost::DEFAULT_LIBRARY) : *text;
            } else if (option == "--stamp-unit") {
                if (!rphost::parseDecimal(*text, 1, 1000000, p_settings.microsecondsPerUnit)) {
                    std::cerr << PROGRAM << ": the stamp unit must be 1 to 1000000 microseconds: " << *text << "\n";
                    return 2;
                }
            } else {
                long device = 0;
                if (!rphost::parseDecimal(*text, -32768, 32767, device)) {
                    std::cerr << PROGRAM << ": the device id must be a number: " << *text << "\n";
                    return 2;
                }
                p_settings.device = static_cast<short>(device);
            }
        } else if (option == "--debug") {
            p_settings.debug = true;
        } else if (option.rfind("--extcap-", 0) == 0 || option == "--debug-file") {
            // Options of newer Wireshark versions, or of a control channel this program has none of.
            const bool takesValue =
                !value && i + 1 < p_count && std::string(p_arguments[i + 1]).rfind("--", 0) != 0;
            i += takesValue ? 1 : 0;
        } else {
            std::cerr << PROGRAM << ": unknown option " << option << " (see --help)\n";
            return 2;
        }
    }
    return 0;
}

void listInterfaces() {
    std::cout << "extcap {version=" << VELKOR_VERSION << "}\n";
    std::vector<platform::ConfiguredDevice> devices = platform::configuredDevices();
    if (devices.empty()) {
        // No configuration (yet): the first device, so that the interface is there to pick and its
        // capture says what is missing.
        devices.push_back({1, "Velkor COM cable", "", {"J1939", "J1708"}});
    }
    for (const platform::ConfiguredDevice& device : devices) {
        for (const InterfaceKind& kind : KINDS) {
            for (const std::string& protocol : device.protocols) {
                if (protocol == kind.protocol) {
                    const std::string description =
                        device.description.empty() ? "RP1210 device " + std::to_string(device.id) : device.description;
                    std::cout << "interface {value=" << interfaceName(device.id, kind) << "}{display="
                              << description << ": " << kind.display << "}\n";
                    break;
                }
            }
        }
    }
}

void listDlts(const Interface& p_interface) {
    const rphost::Family family = rphost::familyOf(p_interface.kind->protocol);
    if (rphost::pcapng::linkTypeOf(family) == rphost::pcapng::LinkType::SocketCan) {
        std::cout << "dlt {number=227}{name=CAN_SOCKETCAN}{display=CAN frames (SocketCAN)}\n";
    } else {
        std::cout << "dlt {number=147}{name=USER0}{display=J1708 messages (MID, data, checksum)}\n";
    }
}

void listConfig(const Interface& p_interface) {
    std::cout << "arg {number=0}{call=--library}{display=RP1210 library}"
                 "{tooltip=The RP1210 library's file: "
              << rphost::DEFAULT_LIBRARY
              << " is found where programs find libraries; another vendor's by its path}"
                 "{type=fileselect}{mustexist=false}{default="
              << rphost::DEFAULT_LIBRARY << "}{group=Device}\n"
              << "arg {number=1}{call=--device}{display=Device id}"
                 "{tooltip=The device id of the library's configuration}"
                 "{type=integer}{range=0,32767}{default="
              << p_interface.device << "}{group=Device}\n"
              << "arg {number=2}{call=--stamp-unit}{display=Time stamp unit (microseconds)}"
                 "{tooltip=Microseconds per unit of the library's message times: 1000 for libVelkorRP}"
                 "{type=integer}{range=1,1000000}{default=1000}{group=Device}\n";
}

int capture(const Settings& p_settings, const Interface& p_interface) {
    const short deviceId = p_settings.device.value_or(p_interface.device);
    const std::string protocol = p_interface.kind->protocol;
    const rphost::Family family = rphost::familyOf(protocol);
    // The pipe first: opening it waits for its reader, and until the library is loaded a stop signal
    // may end the program as it ends any other, with nothing to tidy up.
    std::string error;
    const std::unique_ptr<platform::PipeWriter> pipe = platform::PipeWriter::open(p_settings.fifo, error);
    if (!pipe) {
        std::cerr << PROGRAM << ": cannot open the capture pipe " << error << "\n";
        return 1;
    }
    rphost::Interruption::holdStopSignals();
    rphost::Library library(p_settings.library);
    rphost::Session session(library);
    rphost::Interruption interruption([&session] { session.stop(); });
    // Wireshark reads the pipe's header before the capture shows as running: written before the
    // connect, which takes a moment.
    rphost::Bytes header = rphost::pcapng::sectionHeader();
    const rphost::Bytes description =
        rphost::pcapng::interfaceDescription(*rphost::pcapng::linkTypeOf(family), p_settings.interface);
    header.insert(header.end(), description.begin(), description.end());
    if (!pipe->write(header)) {
        return pipe->readerGone() ? 0 : 1;
    }
    std::thread watcher([&pipe, &session] {
        if (pipe->waitForReaderGone()) {
            session.stop();
        }
    });
    struct WatcherEnd {
        platform::PipeWriter& pipe;
        std::thread& thread;
        ~WatcherEnd() {
            pipe.cancelWait();
            thread.join();
        }
    } watcherEnd{*pipe, watcher};

    // A capture shows the frames as they travel, transports included: it packetizes itself.
    const short refused = session.connect(deviceId, protocol, rphost::DEFAULT_RECEIVE_QUEUE,
                                          rphost::Session::Packetizing::ByApplication);
    if (refused != 0) {
        std::cerr << PROGRAM << ": " << rphost::connectFailureText(library, deviceId, protocol, refused) << "\n";
        return 1;
    }
    const std::vector<rphost::FilterCommand> passAll =
        rphost::carriesCanFrames(family) ? rphost::filterCommands(family, {}) : rphost::midFilterCommands({});
    for (const rphost::FilterCommand& command : passAll) {
        rphost::Bytes data = command.data;
        const short result = library.sendCommand(command.number, session.client(),
                                                 reinterpret_cast<char*>(data.data()), static_cast<short>(data.size()));
        if (result != 0 && !session.stopping()) {
            std::cerr << PROGRAM << ": RP1210_SendCommand(" << command.number << ") answered "
                      << library.errorText(result) << "\n";
            return 1;
        }
    }
    if (p_settings.debug) {
        // Wireshark shows what a capture program writes on standard error as an error: only on request.
        std::cerr << PROGRAM << ": capturing device " << deviceId << " (" << protocol << ") of " << library.name()
                  << std::endl;
    }
    rphost::StampClock clock(static_cast<std::uint32_t>(p_settings.microsecondsPerUnit));
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
        const short size = library.readMessage(session.client(), reinterpret_cast<char*>(buffer.data()),
                                               static_cast<short>(buffer.size()), 1);
        const std::optional<rphost::ReadMessage> message =
            size < 0 ? std::nullopt
                     : rphost::splitRead(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
        if (message) {
            const std::optional<rphost::Bytes> packet = rphost::pcapng::packetOf(family, message->body);
            if (!packet) {
                // Longer than a CAN frame: a whole J1939 transport message the library put together,
                // which has no SocketCAN packet. Left out.
                continue;
            }
            const std::int64_t time = clock.wallTime(message->stamp, rphost::wallClockNow());
            if (!pipe->write(rphost::pcapng::enhancedPacket(0, time, *packet))) {
                session.stop();
                if (pipe->readerGone()) {
                    return 0;
                }
                std::cerr << PROGRAM << ": cannot write the capture: " << pipe->error() << "\n";
                return 1;
            }
        } else if (session.stopping()) {
            return 0; // stopped, or the reader went away: the disconnect ended the read
        } else {
            std::cerr << PROGRAM << ": RP1210_ReadMessage answered "
                      << (size < 0 ? library.errorText(size) : std::to_string(size) + " (no time stamp)") << "\n";
            return 1;
        }
    }
}

int run(const Settings& p_settings) {
    if (p_settings.listInterfaces) {
        listInterfaces();
        return 0;
    }
    const std::optional<Interface> interface = parseInterface(p_settings.interface);
    if (!interface) {
        std::cerr << PROGRAM << ": "
                  << (p_settings.interface.empty() ? "no --extcap-interface given"
                                                   : "no interface " + p_settings.interface)
                  << " (the interfaces are velkor-DEVICE-j1939, -can or -j1708)\n";
        return 2;
    }
    if (p_settings.listDlts) {
        listDlts(*interface);
        return 0;
    }
    if (p_settings.listConfig) {
        listConfig(*interface);
        return 0;
    }
    if (p_settings.capture) {
        if (p_settings.fifo.empty()) {
            std::cerr << PROGRAM << ": --capture needs --fifo PATH\n";
            return 2;
        }
        return capture(p_settings, *interface);
    }
    std::cerr << PROGRAM << ": nothing to do (see --help)\n";
    return 2;
}

} // namespace

int main(int p_count, char** p_arguments) {
    return rphost::runTool(PROGRAM, p_count, p_arguments, &parseArguments, &run);
}
