// velkor-dump: prints the messages an RP1210 device receives, one a line, as candump prints frames.
//
//   velkor-dump                          J1939 on device 1 of libVelkorRP.so, every message
//   velkor-dump -p CAN 18FEF100:1FFFFFFF only that identifier
//   velkor-dump -p J1708 80 8E           only the MIDs 128 and 142
//
// J1939 and CAN messages come out in candump's log format, which canplayer, python-can's log reader
// and cantools read:  (1516807505.232447) rp1210-1 0CF00400#F8FEFEFEFE00FFFE
// J1708 and other messages as their bytes in hexadecimal (J1708: MID first, without the checksum):
//                     (1516807505.240113) rp1210-1 80 54 10
// It connects as a packetizing client: J1939 transports come as the frames they travel in (TP.CM,
// TP.DT). With -m the library puts them together and each J1939 message, up to 1785 bytes, is one line
// in the J1939 message form of Formats.h:
//                     (1516807505.232447) rp1210-1 0FECA 6 00 FF #04FF6E00000364000101
// With -p ISO15765 the library runs ISO-TP, and each whole message is one line in the ISO15765 message
// form of Formats.h, as are first frames answered and failed receptions:
//                     (1516807505.232447) rp1210-1 18DAF100 first frame, 20 bytes coming
//                     (1516807505.251020) rp1210-1 18DAF100#62F190314B56...
// The library answers first frames only from the senders its flow-control table names: --flow sets
// it, 18DAF100,18DA00F1 (the engine answering the tester F1) when none is given.
// With -w FILE.pcapng the messages go into a capture file for Wireshark instead (the packets that
// velkor-extcap writes: Pcapng.h).
// Runs until Ctrl-C (or SIGTERM), or until -n messages were printed; then disconnects and ends with 0.
// With --info it connects, prints the library's versions and the cable's status, and disconnects.

#include "Filters.h"
#include "Formats.h"
#include "Interruption.h"
#include "Rp1210Library.h"
#include "Options.h"
#include "Pcapng.h"
#include "PortCheck.h"
#include "Session.h"
#include "Stamps.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr const char* PROGRAM = "velkor-dump";

struct Settings {
    rphost::ConnectOptions connect;
    std::optional<long> count;
    std::string interface;           // default: rp1210-<device>
    long microsecondsPerUnit = 1000; // of the library's time stamps
    std::vector<std::string> filters;
    bool wholeMessages = false; // -m: J1939 messages whole, transports put together by the library
    std::string captureFile; // -w: pcapng into this file instead of lines on standard output
    bool info = false;       // --info: the versions and the hardware status instead of messages
    std::vector<rphost::FlowEntry> flows; // --flow: ISO15765 flow-control entries
};

void printHelp() {
    std::cout << "Usage: " << PROGRAM << " [options] [FILTER ...]\n"
              << "Prints the messages an RP1210 device receives, one a line, until Ctrl-C.\n\n"
              << rphost::connectOptionsHelp()
              << "  -m, --messages       J1939: whole messages, transports put together (up to 1785\n"
                 "                       bytes), one a line as PGN PRIORITY SOURCE DESTINATION #DATA\n"
                 "  -n, --count COUNT    stop after COUNT messages\n"
                 "  -i, --interface NAME the interface name in each line (default rp1210-ID)\n"
                 "  -u, --stamp-unit US  microseconds per unit of the library's time stamps (default 1000)\n"
                 "  -w, --write FILE     write the messages into FILE as pcapng (Wireshark's capture\n"
                 "                       file; J1939, CAN, J1708 and ISO15765) instead of printing them\n"
                 "      --flow IN,OUT[,BS,ST]\n"
                 "                       ISO15765: answer first frames from the identifier IN on OUT\n"
                 "                       with block size BS and STmin ST (hexadecimal; default 0,0);\n"
                 "                       repeatable; without it 18DAF100,18DA00F1 (engine 00 to\n"
                 "                       tester F1)\n"
                 "      --info           print the library's versions and the device's status, then end\n"
                 "  -h, --help           this text\n\n"
                 "Filters: for J1939, CAN and ISO15765, ID:MASK in hexadecimal as candump takes them (a message\n"
                 "passes when its identifier AND MASK equals ID AND MASK; eight digits in ID for 29-bit\n"
                 "identifiers, three for 11-bit); for J1708, MIDs in hexadecimal. Without filters every\n"
                 "message passes.\n\n"
                 "Output: J1939 and CAN as candump's log lines, (seconds.microseconds) NAME ID#DATA;\n"
                 "ISO15765 whole messages as ID#DATA (ID/EA#DATA with extended addressing), first frames\n"
                 "as ID first frame, N bytes coming, failed receptions as ID receive failed N_RESULT;\n"
                 "J1708 and other protocols as (seconds.microseconds) NAME and the bytes in hexadecimal.\n\n"
              << rphost::portTroubleHelp();
}

// 0: run; 1: done (help); 2: bad arguments.
int parseArguments(int p_count, char** p_arguments, Settings& p_settings) {
    for (int i = 1; i < p_count; ++i) {
        const std::string argument = p_arguments[i];
        const rphost::OptionResult shared = rphost::takeConnectOption(PROGRAM, p_count, p_arguments, i, p_settings.connect);
        if (shared != rphost::OptionResult::NotMine) {
            if (shared == rphost::OptionResult::Bad) {
                return 2;
            }
            continue;
        }
        const bool hasValue = i + 1 < p_count;
        long number = 0;
        if (argument == "-h" || argument == "--help") {
            printHelp();
            return 1;
        } else if (argument == "--info") {
            p_settings.info = true;
        } else if (argument == "-m" || argument == "--messages") {
            p_settings.wholeMessages = true;
        } else if ((argument == "-n" || argument == "--count") && hasValue) {
            if (!rphost::parseDecimal(p_arguments[++i], 1, 2147483647L, number)) {
                std::cerr << PROGRAM << ": the count must be a number from 1: " << p_arguments[i] << "\n";
                return 2;
            }
            p_settings.count = number;
        } else if (argument == "--flow" && hasValue) {
            const std::optional<rphost::FlowEntry> entry = rphost::parseFlowEntry(p_arguments[++i]);
            if (!entry) {
                std::cerr << PROGRAM << ": malformed flow entry " << p_arguments[i]
                          << " (want IN,OUT or IN,OUT,BS,STMIN in hexadecimal, as 18DAF100,18DA00F1)\n";
                return 2;
            }
            p_settings.flows.push_back(*entry);
        } else if ((argument == "-w" || argument == "--write") && hasValue) {
            p_settings.captureFile = p_arguments[++i];
        } else if ((argument == "-i" || argument == "--interface") && hasValue) {
            p_settings.interface = p_arguments[++i];
        } else if ((argument == "-u" || argument == "--stamp-unit") && hasValue) {
            if (!rphost::parseDecimal(p_arguments[++i], 1, 1000000, number)) {
                std::cerr << PROGRAM
                          << ": the stamp unit must be 1 to 1000000 microseconds: " << p_arguments[i] << "\n";
                return 2;
            }
            p_settings.microsecondsPerUnit = number;
        } else if (!argument.empty() && argument[0] == '-') {
            std::cerr << PROGRAM << ": unknown or incomplete option " << argument << " (see --help)\n";
            return 2;
        } else {
            p_settings.filters.push_back(argument);
        }
    }
    if (p_settings.interface.empty()) {
        p_settings.interface = rphost::defaultInterfaceName(p_settings.connect.device);
    }
    if (p_settings.wholeMessages && rphost::familyOf(p_settings.connect.protocol) != rphost::Family::J1939) {
        std::cerr << PROGRAM << ": -m is for J1939 only\n";
        return 2;
    }
    if (rphost::familyOf(p_settings.connect.protocol) == rphost::Family::Iso15765) {
        if (p_settings.flows.empty()) {
            p_settings.flows.push_back(rphost::DEFAULT_FLOW_ENTRY);
        }
    } else if (!p_settings.flows.empty()) {
        std::cerr << PROGRAM << ": --flow is for ISO15765 only\n";
        return 2;
    }
    return 0;
}

// How the messages of one client are chosen and printed.
class Printer {
public:
    Printer(rphost::Family p_family, const Settings& p_settings)
        : m_family(p_family), m_wholeMessages(p_settings.wholeMessages), m_interface(p_settings.interface),
          m_clock(static_cast<std::uint32_t>(p_settings.microsecondsPerUnit)), m_flows(p_settings.flows) {}

    // Reads the filter texts; false (with the reason on stderr) when one is malformed.
    bool setFilters(const std::vector<std::string>& p_texts) {
        for (const std::string& text : p_texts) {
            if (byIdentifier()) {
                const std::optional<rphost::IdFilter> filter = rphost::parseFilter(text);
                if (!filter) {
                    std::cerr << PROGRAM << ": malformed filter " << text
                              << " (want ID:MASK in hexadecimal, as 18FEF100:1FFFFFFF)\n";
                    return false;
                }
                m_filters.push_back(*filter);
            } else {
                const std::optional<std::uint32_t> mid = rphost::parseNumber(text);
                if (!mid || *mid > 0xFF) {
                    std::cerr << PROGRAM << ": malformed MID " << text
                              << " (want a byte in hexadecimal, as 80)\n";
                    return false;
                }
                m_mids.push_back(static_cast<std::uint8_t>(*mid));
            }
        }
        return true;
    }

    // The filters' commands, then for ISO15765 the flow-control table's.
    std::vector<rphost::FilterCommand> filterCommands() const {
        if (m_family == rphost::Family::Iso15765) {
            std::vector<rphost::FilterCommand> commands = rphost::iso15765FilterCommands(m_filters);
            commands.push_back(rphost::flowControlCommand(m_flows));
            return commands;
        }
        return rphost::carriesCanFrames(m_family) ? rphost::filterCommands(m_family, m_filters)
                                                  : rphost::midFilterCommands(m_mids);
    }

    // From now on the messages go into p_file as pcapng, whose header is written here. The protocol
    // has a link type (checked before).
    void writeCapture(std::FILE* p_file) {
        m_output = p_file;
        m_capture = true;
        write(rphost::pcapng::sectionHeader());
        write(rphost::pcapng::interfaceDescription(*rphost::pcapng::linkTypeOf(m_family), m_interface));
    }
    std::FILE* output() const { return m_output; }

    // Prints one read message (time stamp first); false when the filters hold it back.
    bool print(std::span<const std::uint8_t> p_message) {
        const std::optional<rphost::ReadMessage> message = rphost::splitRead(p_message);
        if (!message || !passes(message->body)) {
            return false;
        }
        const std::span<const std::uint8_t> body = message->body;
        const std::int64_t time = m_clock.wallTime(message->stamp, rphost::wallClockNow());
        if (m_capture && m_family == rphost::Family::Iso15765) {
            const std::optional<rphost::Iso15765Message> whole = rphost::toIso15765Message(body);
            const std::vector<rphost::Bytes> packets =
                whole ? rphost::pcapng::iso15765Packets(*whole) : std::vector<rphost::Bytes>{};
            for (const rphost::Bytes& packet : packets) {
                write(rphost::pcapng::enhancedPacket(0, time, packet));
            }
            return !packets.empty(); // indications are no frames: not written, not counted
        }
        if (m_capture) {
            const std::optional<rphost::Bytes> packet = rphost::pcapng::packetOf(m_family, body);
            if (!packet) {
                return false; // longer than a CAN frame (a whole J1939 transport message): no packet
            }
            write(rphost::pcapng::enhancedPacket(0, time, *packet));
            return true;
        }
        const std::string line =
            rphost::formatTime(time) + " " + m_interface + " " + text(body) + "\n";
        std::fputs(line.c_str(), m_output);
        std::fflush(m_output);
        return true;
    }

private:
    std::string text(std::span<const std::uint8_t> p_body) const {
        return rphost::formatReceived(m_family, p_body,
                                      m_wholeMessages ? rphost::J1939Lines::WholeMessages
                                                      : rphost::J1939Lines::Frames);
    }

    void write(const rphost::Bytes& p_bytes) {
        std::fwrite(p_bytes.data(), 1, p_bytes.size(), m_output);
        std::fflush(m_output);
    }

    // The library's filters pass at least what the filters pass; this is the exact check. A J1939
    // message is judged by its header alone (a whole transport's data runs past a frame's eight bytes).
    bool passes(std::span<const std::uint8_t> p_body) const {
        if (m_family == rphost::Family::Iso15765) {
            const std::optional<rphost::Iso15765Message> message = rphost::toIso15765Message(p_body);
            return message ? rphost::passes(m_filters, rphost::CanFrame{message->identifier, true, {}})
                           : m_filters.empty();
        }
        if (rphost::carriesCanFrames(m_family)) {
            constexpr std::size_t J1939_HEADER = 6;
            const bool j1939 = m_family == rphost::Family::J1939;
            const std::optional<rphost::CanFrame> frame = rphost::toFrame(
                m_family, j1939 ? p_body.first(std::min(p_body.size(), J1939_HEADER)) : p_body);
            return frame ? rphost::passes(m_filters, *frame) : m_filters.empty();
        }
        return m_mids.empty() ||
               (!p_body.empty() && std::find(m_mids.begin(), m_mids.end(), p_body[0]) != m_mids.end());
    }

    bool byIdentifier() const { return rphost::carriesCanFrames(m_family) || m_family == rphost::Family::Iso15765; }

    rphost::Family m_family;
    bool m_wholeMessages;
    std::string m_interface;
    rphost::StampClock m_clock;
    std::vector<rphost::FlowEntry> m_flows;
    std::vector<rphost::IdFilter> m_filters;
    rphost::Bytes m_mids;
    std::FILE* m_output = stdout;
    bool m_capture = false;
};

// RP1210_GetHardwareStatus's layout: per bus the offset of its status byte (its clients follow).
struct BusStatus {
    const char* name;
    std::size_t offset;
};
constexpr BusStatus BUS_STATUSES[] = {{"J1939", 2}, {"J1708", 4}, {"CAN", 6}, {"ALDL", 10}};
constexpr std::size_t HARDWARE_STATUS_SIZE = 18;
constexpr std::uint8_t STATUS_ACTIVE = 0x01;
constexpr std::uint8_t STATUS_TRAFFIC = 0x02;
constexpr std::uint8_t DEVICE_ANSWERING = 0x01;
constexpr std::size_t VERSION_TEXT_SIZE = 17;

const char* yesNo(bool p_value) { return p_value ? "yes" : "no"; }

// --info for the connected client: the versions and the hardware status on standard output.
int printInfo(const rphost::Library& p_library, short p_client) {
    char version[4] = {'?', '?', '?', '?'};
    const short versionResult = p_library.readVersion(&version[0], &version[1], &version[2], &version[3]);
    if (versionResult == 0) {
        std::cout << "RP1210_ReadVersion: library " << version[0] << "." << version[1] << ", API "
                  << version[2] << "." << version[3] << "\n";
    } else {
        std::cout << "RP1210_ReadVersion: answered " << p_library.errorText(versionResult) << "\n";
    }
    if (p_library.readDetailedVersion == nullptr) {
        std::cout << "RP1210_ReadDetailedVersion: not in " << p_library.name() << "\n";
    } else {
        char api[VERSION_TEXT_SIZE] = {};
        char dll[VERSION_TEXT_SIZE] = {};
        char firmware[VERSION_TEXT_SIZE] = {};
        const short result = p_library.readDetailedVersion(p_client, api, dll, firmware);
        api[VERSION_TEXT_SIZE - 1] = dll[VERSION_TEXT_SIZE - 1] = firmware[VERSION_TEXT_SIZE - 1] = '\0';
        if (result == 0) {
            std::cout << "RP1210_ReadDetailedVersion: API " << api << ", library " << dll << ", firmware "
                      << firmware << "\n";
        } else {
            std::cout << "RP1210_ReadDetailedVersion: answered " << p_library.errorText(result) << "\n";
        }
    }
    char status[HARDWARE_STATUS_SIZE] = {};
    const short statusResult = p_library.getHardwareStatus(p_client, status, sizeof status, 0);
    if (statusResult != 0) {
        std::cout << "RP1210_GetHardwareStatus: answered " << p_library.errorText(statusResult) << "\n";
        return 1;
    }
    const auto byteAt = [&status](std::size_t p_offset) { return static_cast<std::uint8_t>(status[p_offset]); };
    std::cout << "device: located and answering " << yesNo((byteAt(0) & DEVICE_ANSWERING) != 0)
              << ", clients " << static_cast<int>(byteAt(1)) << "\n";
    for (const BusStatus& bus : BUS_STATUSES) {
        const std::uint8_t bits = byteAt(bus.offset);
        std::cout << bus.name << ": active " << yesNo((bits & STATUS_ACTIVE) != 0)
                  << ", traffic in the last second " << yesNo((bits & STATUS_TRAFFIC) != 0) << ", clients "
                  << static_cast<int>(byteAt(bus.offset + 1)) << "\n";
    }
    std::cout << std::flush;
    return std::cout ? 0 : 1;
}

struct FileCloser {
    void operator()(std::FILE* p_file) const { std::fclose(p_file); }
};

int run(const Settings& p_settings) {
    Printer printer(rphost::familyOf(p_settings.connect.protocol), p_settings);
    if (!printer.setFilters(p_settings.filters)) {
        return 2;
    }
    std::unique_ptr<std::FILE, FileCloser> captureFile;
    if (!p_settings.captureFile.empty()) {
        if (!rphost::pcapng::linkTypeOf(rphost::familyOf(p_settings.connect.protocol))) {
            std::cerr << PROGRAM << ": -w writes J1939, CAN, J1708 and ISO15765 messages, not those of "
                      << p_settings.connect.protocol << "\n";
            return 2;
        }
        captureFile.reset(std::fopen(p_settings.captureFile.c_str(), "wb"));
        if (!captureFile) {
            std::cerr << PROGRAM << ": cannot write " << p_settings.captureFile << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
        printer.writeCapture(captureFile.get());
    }
    rphost::Library library(p_settings.connect.library);
    rphost::Session session(library);
    rphost::Interruption interruption([&session] { session.stop(); });
    const short refused = session.connect(
        p_settings.connect.device, p_settings.connect.protocol, p_settings.connect.receiveQueue,
        p_settings.wholeMessages ? rphost::Session::Packetizing::ByLibrary
                                 : rphost::Session::Packetizing::ByApplication);
    if (refused != 0) {
        std::cerr << PROGRAM << ": "
                  << rphost::connectFailureText(library, p_settings.connect.device,
                                                p_settings.connect.protocol, refused)
                  << "\n";
        return 1;
    }
    if (p_settings.info) {
        const int result = printInfo(library, session.client());
        session.stop();
        return result;
    }
    for (const rphost::FilterCommand& command : printer.filterCommands()) {
        rphost::Bytes data = command.data;
        const short result =
            library.sendCommand(command.number, session.client(), reinterpret_cast<char*>(data.data()),
                                static_cast<short>(data.size()));
        if (result != 0 && !session.stopping()) {
            std::cerr << PROGRAM << ": RP1210_SendCommand(" << command.number << ") answered "
                      << library.errorText(result) << "\n";
            return 1;
        }
    }
    // On standard error, apart from the messages: a connect can take seconds, and whoever starts the
    // dump before traffic (a script, a test) wants to know when it listens.
    std::cerr << PROGRAM << ": listening to device " << p_settings.connect.device << " ("
              << p_settings.connect.protocol << ") of " << library.name() << "; Ctrl-C ends" << std::endl;
    long printed = 0;
    // RP1210 messages are at most a few kilobytes (an ISO15765 message: 4095 data bytes, 12 in front).
    std::vector<std::uint8_t> buffer(8192);
    while (!p_settings.count || printed < *p_settings.count) {
        const short size = library.readMessage(session.client(), reinterpret_cast<char*>(buffer.data()),
                                               static_cast<short>(buffer.size()), 1);
        if (size >= 4) {
            printed += printer.print(std::span(buffer.data(), static_cast<std::size_t>(size))) ? 1 : 0;
            if (std::ferror(printer.output())) {
                // The reader of the output went away (velkor-dump | head) or the disk is full: stop
                // as after Ctrl-C, telling the cable to go idle.
                const int error = errno;
                session.stop();
                if (error == EPIPE) {
                    return 0;
                }
                std::cerr << PROGRAM << ": cannot write the output: " << std::strerror(error) << "\n";
                return 1;
            }
        } else if (session.stopping()) {
            break; // Ctrl-C: the disconnect ended the read
        } else {
            std::cerr << PROGRAM << ": RP1210_ReadMessage answered "
                      << (size < 0 ? library.errorText(size) : std::to_string(size) + " (no time stamp)")
                      << "\n";
            return 1;
        }
    }
    session.stop();
    return 0;
}

} // namespace

int main(int p_count, char** p_arguments) {
    rphost::Interruption::holdStopSignals();
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN); // a closed output is a write error, seen above, not the end of the process
#endif
    return rphost::runTool(PROGRAM, p_count, p_arguments, &parseArguments, &run);
}
