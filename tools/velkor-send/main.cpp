// velkor-send: sends one message through an RP1210 device, as cansend sends a frame.
//
//   velkor-send 18FEF100#0102030405060708        J1939 on device 1 of libVelkorRP.so
//   velkor-send 18EF00F9#01020304050607080910    J1939, 10 bytes to 00: the library sends them by RTS/CTS
//                                                (to FF: as a BAM), up to 1785 bytes
//   velkor-send -p CAN -e 18FEF100#AA            CAN; waits for the echo and prints it
//   velkor-send -p J1708 80 54 10                J1708: MID 128 and its data (the checksum is added)
//   velkor-send -p ISO15765 18DA00F1#22F190      ISO15765: one whole message (1 to 4095 bytes), which
//                                                the library segments; waits for its transmit
//                                                confirmation
//
// The send blocks until the library has the message on the wire (RP1210's blocking send), so the exit
// status tells whether it went out: 0 sent (and echoed, with -e), 1 not, 2 a malformed command line.
// An ISO15765 message is sent with a transmit confirmation asked for; the tool waits for it (up to -w)
// and ends with 0 for N_OK, 1 for any other result or none in time. With -e it prints the
// confirmation's line as velkor-dump does.

#include "Formats.h"
#include "Interruption.h"
#include "Rp1210Library.h"
#include "Options.h"
#include "PortCheck.h"
#include "Session.h"
#include "Stamps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr const char* PROGRAM = "velkor-send";

struct Settings {
    rphost::ConnectOptions connect;
    bool echo = false;
    long waitMilliseconds = 1000;
    long priority = 8;
    std::string interface;
    std::vector<std::string> message; // the words of the message text
};

void printHelp() {
    std::cout << "Usage: " << PROGRAM << " [options] MESSAGE\n"
              << "Sends one message through an RP1210 device and waits until it is on the wire.\n\n"
              << rphost::connectOptionsHelp()
              << "  -e, --echo           turn the library's echo on, wait for the message to come back\n"
                 "                       and print it as velkor-dump does\n"
                 "  -w, --wait MS        how long to wait for the echo or the ISO15765 transmit\n"
                 "                       confirmation (default 1000)\n"
                 "  -P, --priority N     the J1708 priority, 1 to 8 (default 8)\n"
                 "  -i, --interface NAME the interface name in the echo's line (default rp1210-ID)\n"
                 "  -h, --help           this text\n\n"
                 "MESSAGE: for J1939 and CAN a frame as cansend takes it, ID#DATA in hexadecimal (ID of\n"
                 "eight digits for a 29-bit identifier, three for 11 bits; up to 8 data bytes, dots\n"
                 "allowed between them): 18FEF100#0102030405060708. J1939 takes up to 1785 data bytes:\n"
                 "the library sends more than 8 as a transport, a BAM to the global address FF, else by\n"
                 "RTS/CTS to the destination. For J1708 and other protocols the\n"
                 "bytes in hexadecimal, blanks allowed between them (J1708: MID first, no checksum):\n"
                 "80 54 10. For ISO15765 one whole message, ID#DATA with a 29-bit ID of eight digits\n"
                 "and 1 to 4095 data bytes (ID/EA#DATA with extended addressing, EA the address byte):\n"
                 "18DA00F1#22F190; the library segments it and takes the flow controls of a normal fixed\n"
                 "address 18DA<ta><sa> from 18DA<sa><ta>. The tool waits for the transmit confirmation\n"
                 "and fails unless it says N_OK; -e prints it.\n\n"
              << rphost::portTroubleHelp();
}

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
        if (argument == "-h" || argument == "--help") {
            printHelp();
            return 1;
        } else if (argument == "-e" || argument == "--echo") {
            p_settings.echo = true;
        } else if ((argument == "-w" || argument == "--wait") && hasValue) {
            if (!rphost::parseDecimal(p_arguments[++i], 1, 3600000, p_settings.waitMilliseconds)) {
                std::cerr << PROGRAM << ": the wait must be 1 to 3600000 milliseconds: " << p_arguments[i]
                          << "\n";
                return 2;
            }
        } else if ((argument == "-P" || argument == "--priority") && hasValue) {
            if (!rphost::parseDecimal(p_arguments[++i], 1, 8, p_settings.priority)) {
                std::cerr << PROGRAM << ": the J1708 priority must be 1 to 8: " << p_arguments[i] << "\n";
                return 2;
            }
        } else if ((argument == "-i" || argument == "--interface") && hasValue) {
            p_settings.interface = p_arguments[++i];
        } else if (argument.size() > 1 && argument[0] == '-') {
            std::cerr << PROGRAM << ": unknown or incomplete option " << argument << " (see --help)\n";
            return 2;
        } else {
            p_settings.message.push_back(argument);
        }
    }
    if (p_settings.message.empty()) {
        std::cerr << PROGRAM << ": no message given (see --help)\n";
        return 2;
    }
    if (p_settings.interface.empty()) {
        p_settings.interface = rphost::defaultInterfaceName(p_settings.connect.device);
    }
    return 0;
}

// The data bytes of a CAN frame.
constexpr std::size_t MAX_FRAME_DATA = 8;

// A message text as an error message repeats it: cut after its first 40 characters.
std::string shortened(const std::string& p_text) {
    constexpr std::size_t SHOWN = 40;
    return p_text.size() <= SHOWN ? p_text : p_text.substr(0, SHOWN) + "... (" + std::to_string(p_text.size()) + " characters)";
}

// The message in the RP1210 layout of the protocol and the body its echo must have.
struct Outgoing {
    rphost::Bytes message;
    rphost::Bytes echo;
};

std::optional<Outgoing> outgoing(const Settings& p_settings, rphost::Family p_family) {
    std::string text;
    for (const std::string& word : p_settings.message) {
        text += (text.empty() ? "" : " ") + word;
    }
    if (p_family == rphost::Family::Iso15765) {
        const std::optional<rphost::Iso15765Message> message = rphost::parseIso15765(text);
        if (!message) {
            std::cerr << PROGRAM << ": malformed ISO15765 message " << shortened(text)
                      << " (want ID#DATA in hexadecimal, a 29-bit ID of eight digits, 1 to 4095 bytes, as "
                         "18DA00F1#22F190; ID/EA#DATA with extended addressing)\n";
            return std::nullopt;
        }
        const rphost::Bytes sent = rphost::iso15765SendMessage(*message);
        return Outgoing{sent, sent};
    }
    if (rphost::carriesCanFrames(p_family)) {
        // J1939 messages of more than 8 bytes go as transports; the ID must then have 29 bits.
        std::optional<rphost::CanFrame> frame = rphost::parseFrame(text);
        if (!frame && p_family == rphost::Family::J1939) {
            frame = rphost::parseLongJ1939Frame(text);
        }
        const std::size_t most = p_family == rphost::Family::J1939 ? rphost::MAX_J1939_DATA : MAX_FRAME_DATA;
        const std::optional<std::size_t> count = rphost::frameDataCount(text);
        if (!frame && count && *count > most) {
            std::cerr << PROGRAM << ": too long: " << *count << " bytes, at most " << most << "\n";
            return std::nullopt;
        }
        if (!frame) {
            std::cerr << PROGRAM << ": malformed frame " << shortened(text)
                      << " (want ID#DATA in hexadecimal, as 18FEF100#0102030405060708 or 123#11; J1939: up "
                         "to 1785 bytes)\n";
            return std::nullopt;
        }
        const std::optional<rphost::Bytes> message = rphost::toMessage(p_family, *frame);
        if (!message) {
            std::cerr << PROGRAM << ": J1939 identifiers have 29 bits: write eight digits, as 18FEF100#01\n";
            return std::nullopt;
        }
        return Outgoing{*message, *message};
    }
    const std::optional<rphost::Bytes> bytes = rphost::parseBytes(text);
    if (!bytes) {
        std::cerr << PROGRAM << ": malformed message " << shortened(text)
                  << " (want bytes in hexadecimal, as 80 54 10)\n";
        return std::nullopt;
    }
    if (p_family == rphost::Family::J1708) {
        return Outgoing{rphost::j1708Message(static_cast<std::uint8_t>(p_settings.priority), *bytes), *bytes};
    }
    return Outgoing{*bytes, *bytes};
}

short command(rphost::Session& p_session, short p_number, rphost::Bytes p_data) {
    return p_session.library().sendCommand(p_number, p_session.client(),
                                           reinterpret_cast<char*>(p_data.data()),
                                           static_cast<short>(p_data.size()));
}

// Waits for the echo of the message sent, up to the deadline; prints it. 0, or 1 when none came.
int awaitEcho(rphost::Session& p_session, const Settings& p_settings, rphost::Family p_family,
              const Outgoing& p_sent) {
    rphost::Interruption deadline([&p_session] { p_session.stop(); },
                                  rphost::Interruption::Clock::now() +
                                      std::chrono::milliseconds(p_settings.waitMilliseconds));
    rphost::Library& library = p_session.library();
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
        const short size = library.readMessage(p_session.client(), reinterpret_cast<char*>(buffer.data()),
                                               static_cast<short>(buffer.size()), 1);
        if (size <= 4) {
            if (deadline.timedOut()) {
                std::cerr << PROGRAM << ": no echo within " << p_settings.waitMilliseconds << " ms\n";
            } else if (!p_session.stopping()) {
                std::cerr << PROGRAM << ": RP1210_ReadMessage answered "
                          << (size < 0 ? library.errorText(size) : std::to_string(size)) << "\n";
            }
            return 1;
        }
        const std::optional<rphost::ReadMessage> message = rphost::splitRead(
            std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)), rphost::Echo::On);
        if (!message || !message->sentByThisClient) {
            continue; // received from the bus
        }
        const std::span<const std::uint8_t> body = message->body;
        rphost::StampClock clock;
        std::cout << rphost::formatTime(clock.wallTime(message->stamp, rphost::wallClockNow()))
                  << " " << p_settings.interface << " " << rphost::formatEcho(p_family, body) << std::endl;
        if (!std::equal(body.begin(), body.end(), p_sent.echo.begin(), p_sent.echo.end())) {
            std::cerr << PROGRAM << ": the echo differs from the message sent ("
                      << rphost::formatBytes(p_sent.echo) << ")\n";
            return 1;
        }
        return 0;
    }
}

// The ISO15765 transmit confirmation of the message sent, up to the deadline; 0 when it says N_OK, 1
// for another result or none in time (said on standard error).
int awaitConfirmation(rphost::Session& p_session, const Settings& p_settings, const Outgoing& p_sent) {
    rphost::Interruption deadline([&p_session] { p_session.stop(); },
                                  rphost::Interruption::Clock::now() +
                                      std::chrono::milliseconds(p_settings.waitMilliseconds));
    rphost::Library& library = p_session.library();
    std::vector<std::uint8_t> buffer(4096);
    // The confirmation repeats the message's type, identifier and extended address.
    const std::span<const std::uint8_t> address(p_sent.message.data(), rphost::ISO15765_HEADER_SIZE - 1);
    for (;;) {
        const short size = library.readMessage(p_session.client(), reinterpret_cast<char*>(buffer.data()),
                                               static_cast<short>(buffer.size()), 1);
        if (size <= 4) {
            if (deadline.timedOut()) {
                std::cerr << PROGRAM << ": no transmit confirmation within " << p_settings.waitMilliseconds
                          << " ms\n";
            } else if (!p_session.stopping()) {
                std::cerr << PROGRAM << ": RP1210_ReadMessage answered "
                          << (size < 0 ? library.errorText(size) : std::to_string(size)) << "\n";
            }
            return 1;
        }
        const std::optional<rphost::ReadMessage> read =
            rphost::splitRead(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
        const std::optional<rphost::Iso15765Message> message =
            read ? rphost::toIso15765Message(read->body) : std::nullopt;
        if (!message || message->indication != rphost::Iso15765Indication::Confirmation ||
            !std::equal(address.begin(), address.end(), read->body.begin() + 1)) {
            continue; // received from the bus
        }
        if (p_settings.echo) {
            rphost::StampClock clock;
            std::cout << rphost::formatTime(clock.wallTime(read->stamp, rphost::wallClockNow())) << " "
                      << p_settings.interface << " " << rphost::formatIso15765(*message) << std::endl;
        }
        const std::uint8_t result = message->data.front();
        if (result != N_OK) {
            std::cerr << PROGRAM << ": the message was not sent: " << rphost::nResultName(result) << "\n";
            return 1;
        }
        return 0;
    }
}

int run(const Settings& p_settings) {
    const rphost::Family family = rphost::familyOf(p_settings.connect.protocol);
    const std::optional<Outgoing> sent = outgoing(p_settings, family);
    if (!sent) {
        return 2;
    }
    rphost::Library library(p_settings.connect.library);
    rphost::Session session(library);
    std::optional<rphost::Interruption> interruption;
    interruption.emplace([&session] { session.stop(); });
    const short refused =
        session.connect(p_settings.connect.device, p_settings.connect.protocol,
                        p_settings.connect.receiveQueue, rphost::Session::Packetizing::ByLibrary);
    if (refused != 0) {
        std::cerr << PROGRAM << ": "
                  << rphost::connectFailureText(library, p_settings.connect.device,
                                                p_settings.connect.protocol, refused)
                  << "\n";
        return 1;
    }
    const bool iso15765 = family == rphost::Family::Iso15765;
    if (p_settings.echo && !iso15765) {
        const short result = command(session, RP1210_Echo_Transmitted_Messages, {1});
        if (result != 0 && !session.stopping()) {
            std::cerr << PROGRAM << ": RP1210_SendCommand(" << RP1210_Echo_Transmitted_Messages
                      << ") to turn echo on answered " << library.errorText(result) << "\n";
            return 1;
        }
    }
    rphost::Bytes message = sent->message;
    const short result = library.sendMessage(session.client(), reinterpret_cast<char*>(message.data()),
                                             static_cast<short>(message.size()), iso15765 ? 1 : 0, 1);
    if (session.stopping()) {
        return 1;
    }
    // A transfer that failed has its reason in the confirmation.
    if (iso15765 && (result == 0 || result == ERR_MESSAGE_NOT_SENT)) {
        interruption.reset(); // the confirmation's wait takes Ctrl-C along with its deadline
        return awaitConfirmation(session, p_settings, *sent);
    }
    if (result != 0) {
        std::cerr << PROGRAM << ": RP1210_SendMessage answered " << library.errorText(result) << "\n";
        return 1;
    }
    if (p_settings.echo) {
        interruption.reset(); // the echo's wait takes Ctrl-C along with its deadline
        return awaitEcho(session, p_settings, family, *sent);
    }
    return 0;
}

} // namespace

int main(int p_count, char** p_arguments) {
    rphost::Interruption::holdStopSignals();
    return rphost::runTool(PROGRAM, p_count, p_arguments, &parseArguments, &run);
}
