// A client's commands under arbitrary numbers, data and sizes, for a J1939, CAN, J1708, ALDL and
// ISO15765 client
// (without a cable: what needs one answers as a silent cable would).
//
// Laws:
// - every answer is one its command documents, and every number not handled answers 143;
// - a command reads and writes only the bytes it is given (the data are an exact-size heap copy, so
//   that a read or write beyond it is caught), and writes only where its layout says: the rate text of
//   command 45, the wired state of command 48, an entry or the length of the broadcast list (20 to
//   22, 33), nothing for any other command;
// - an answer of 0 needs the data its layout asks for;
// - the broadcast list answers as a list of at most 16 entries that the commands before built: an
//   add of well-formed entries is taken while they fit (137 when not, 144 for anything else), view
//   gives back an entry as it was added, remove and destroy take entries away;
// - after any command the client still answers a read.
#include "FuzzInput.h"

#include "VelkorRP.h"
#include "adapter/client/Client.h"
#include "adapter/config/VendorInformation.h"
#include "adapter/pipeline/BroadcastList.h"

#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using fuzz::Bytes;
using namespace velkorrp;

std::unique_ptr<const VendorInformation> configuration() {
    std::string text = "[VendorInformation]\nName=n\nMessageString=m\nErrorString=e\nTimestampWeight=1\n"
                       "Devices=1\nProtocols=0,1,6,7,10\n"
                       "[DeviceInformation1]\nDeviceID=1\nDeviceDescription=d\nDeviceName=n\nDeviceParams=COM1\n";
    for (const auto& [section, name] :
         {std::pair{0, "J1939"}, {1, "CAN"}, {6, "J1708"}, {7, "ALDL"}, {10, "ISO15765"}}) {
        text += "[ProtocolInformation" + std::to_string(section) + "]\nProtocolDescription=d\nProtocolString=" +
                name + "\nDevices=1\n";
    }
    return VendorInformation::read(platform::IniFile::fromText(text));
}

// A client on no cable.
class Unattached : public Client {
public:
    Unattached(const DeviceInformation& p_device, const ProtocolInformation& p_protocol)
        : Client(p_device, p_protocol, nullptr, 0, 0, false) {}
};

// The numbers a client handles, with the answers each may give besides 0.
const std::map<std::int16_t, std::set<std::int16_t>>& answers() {
    static const std::map<std::int16_t, std::set<std::int16_t>> table{
        {RP1210_Set_All_Filters_States_to_Pass, {}},
        {RP1210_Set_Message_Filtering_For_J1939, {ERR_INVALID_COMMAND}},
        {RP1210_Set_Message_Filtering_For_CAN, {ERR_INVALID_COMMAND}},
        {RP1210_Set_Message_Filtering_For_J1708, {ERR_INVALID_COMMAND}},
        {RP1210_Generic_Driver_Command, {ERR_INVALID_COMMAND, ERR_HARDWARE_NOT_RESPONDING}},
        {RP1210_Set_J1708_Mode, {ERR_INVALID_COMMAND}},
        {RP1210_Echo_Transmitted_Messages, {ERR_INVALID_COMMAND}},
        {RP1210_Set_All_Filters_States_to_Discard, {}},
        {RP1210_Set_Message_Receive, {ERR_INVALID_COMMAND}},
        {RP1210_Set_Broadcast_For_J1708, {ERR_INVALID_COMMAND, ERR_MESSAGE_TOO_LONG, ERR_TX_QUEUE_FULL}},
        {RP1210_Set_Broadcast_For_CAN, {ERR_INVALID_COMMAND, ERR_MESSAGE_TOO_LONG, ERR_TX_QUEUE_FULL}},
        {RP1210_Set_Broadcast_For_J1939, {ERR_INVALID_COMMAND, ERR_MESSAGE_TOO_LONG, ERR_TX_QUEUE_FULL}},
        {RP1210_Set_Broadcast_For_ISO15765, {ERR_INVALID_COMMAND, ERR_MESSAGE_TOO_LONG, ERR_TX_QUEUE_FULL}},
        {RP1210_Protect_J1939_Address, {ERR_INVALID_COMMAND}},
        {RP1210_Set_J1708_Filter_Type, {ERR_INVALID_COMMAND}},
        {RP1210_Set_J1939_Filter_Type, {ERR_INVALID_COMMAND}},
        {RP1210_Set_CAN_Filter_Type, {ERR_INVALID_COMMAND}},
        {RP1210_Set_J1939_Interpacket_Time, {ERR_INVALID_COMMAND}},
        {RP1210_SetMaxErrorMsgSize, {ERR_INVALID_COMMAND}},
        {RP1210_Release_J1939_Address, {ERR_INVALID_COMMAND}},
        {RP1210_Set_J1939_Baud, {ERR_INVALID_COMMAND, ERR_COMMAND_NOT_SUPPORTED}},
        {RP1210_Flush_Tx_Rx_Buffers, {}},
        {RP1210_Get_Protocol_Connection_Speed, {ERR_INVALID_COMMAND, ERR_MESSAGE_TOO_LONG}},
        {RP1210_Set_CAN_Baud, {ERR_INVALID_COMMAND, ERR_COMMAND_NOT_SUPPORTED}},
        {RP1210_Get_Wireless_State, {ERR_INVALID_COMMAND}},
        {RP1210_Set_BlockTimeout, {ERR_INVALID_COMMAND}},
        {RP1210_Set_J1708_Baud, {ERR_INVALID_COMMAND, ERR_COMMAND_NOT_SUPPORTED}},
        {RP1210_Set_Message_Filtering_For_ISO15765, {ERR_INVALID_COMMAND}},
        {RP1210_Set_ISO15765_Filter_Type, {ERR_INVALID_COMMAND}},
        // The flow-control table and the link type are the network's: without a cable, 144.
        {RP1210_Set_ISO15765_Flow_Control, {ERR_INVALID_COMMAND}},
        {RP1210_Clear_ISO15765_Flow_Control, {ERR_INVALID_COMMAND}},
        {RP1210_Set_ISO15765_Link_Type, {ERR_INVALID_COMMAND}},
        {RP1210_Set_ISO15765_Baud, {ERR_INVALID_COMMAND, ERR_COMMAND_NOT_SUPPORTED}},
    };
    return table;
}

// The fewest data bytes with which a command may answer 0.
std::int16_t leastData(std::int16_t p_number) {
    switch (p_number) {
    case RP1210_Generic_Driver_Command:
        return 5;
    case RP1210_Set_J1939_Interpacket_Time:
        return 4;
    case RP1210_SetMaxErrorMsgSize:
    case RP1210_Set_J1939_Baud:
    case RP1210_Set_CAN_Baud:
    case RP1210_Set_J1708_Baud:
    case RP1210_Set_ISO15765_Baud:
    case RP1210_Set_BlockTimeout:
        return 2;
    case RP1210_Set_J1708_Mode:
    case RP1210_Echo_Transmitted_Messages:
    case RP1210_Set_Message_Receive:
    case RP1210_Set_J1708_Filter_Type:
    case RP1210_Set_J1939_Filter_Type:
    case RP1210_Set_CAN_Filter_Type:
    case RP1210_Set_ISO15765_Filter_Type:
    case RP1210_Get_Wireless_State:
    case RP1210_Set_Broadcast_For_J1708:
    case RP1210_Set_Broadcast_For_CAN:
    case RP1210_Set_Broadcast_For_J1939:
    case RP1210_Set_Broadcast_For_ISO15765:
        return 1;
    default:
        return 0;
    }
}

// Mostly numbers near the ones handled, sometimes anything.
std::int16_t commandNumber(fuzz::Input& p_input) {
    const std::uint8_t pick = p_input.byte();
    if (pick < 200) {
        return static_cast<std::int16_t>(pick % 50);
    }
    if (pick < 230) {
        static constexpr std::int16_t FAR[] = {RP1210_Set_BlockTimeout, RP1210_Set_J1708_Baud, 214, 216, 304, 306};
        return FAR[pick % std::size(FAR)];
    }
    return p_input.i16();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    static const std::unique_ptr<const VendorInformation> vendor = configuration();
    static const char* const PROTOCOLS[] = {"J1939", "CAN", "J1708", "ALDL", "ISO15765"};
    static const char* const RATES[] = {"250000", "250000", "9600", "8192", "250000"};
    // The broadcast command each kind takes (ALDL none: -1, which the fuzzer may also pick as a number),
    // and the client's list as the laws expect it: each entry as view gives it back.
    static constexpr std::int16_t BROADCASTS[] = {
        RP1210_Set_Broadcast_For_J1939, RP1210_Set_Broadcast_For_CAN, RP1210_Set_Broadcast_For_J1708, -1,
        RP1210_Set_Broadcast_For_ISO15765};
    std::vector<Bytes> list;
    fuzz::Input input(p_data, p_size);
    const std::size_t kind = input.byte() % std::size(PROTOCOLS);
    Unattached client(*vendor->device(1), *vendor->protocol(PROTOCOLS[kind]));

    for (int step = 0; step < 64 && !input.empty(); ++step) {
        const std::int16_t number = commandNumber(input);
        const bool null = input.byte() % 16 == 0;
        const Bytes given = input.run(40);
        // The size told: mostly the truth, sometimes more, less or negative.
        const std::uint8_t sizeChoice = input.byte();
        const auto told = sizeChoice < 192   ? static_cast<std::int16_t>(given.size())
                          : sizeChoice < 224 ? static_cast<std::int16_t>(given.size() > 0 ? given.size() - 1 : 0)
                                             : static_cast<std::int16_t>(-1 - sizeChoice % 3 * 16000);
        const std::size_t room = std::max<std::size_t>(given.size(), 1);
        const std::unique_ptr<std::uint8_t[]> buffer = std::make_unique<std::uint8_t[]>(room);
        std::memset(buffer.get(), 0xA5, room);
        std::copy(given.begin(), given.end(), buffer.get());
        const Bytes before(buffer.get(), buffer.get() + room);

        const std::int16_t answer = client.command(number, null ? nullptr : buffer.get(), told);

        const auto handled = answers().find(number);
        if (handled == answers().end()) {
            FUZZ_CHECK(answer == ERR_COMMAND_NOT_SUPPORTED, "a number not handled answers 143");
        } else {
            FUZZ_CHECK(answer == 0 || handled->second.contains(answer), "the answer is one the command documents");
        }
        if (answer == 0) {
            // A command without data ignores the size.
            FUZZ_CHECK(leastData(number) == 0 || (!null && told >= leastData(number)),
                       "0 only with the data the layout asks for");
        }
        const Bytes after(buffer.get(), buffer.get() + room);
        Bytes expected = before;
        if (answer == 0 && number == RP1210_Get_Protocol_Connection_Speed) {
            const std::string rate = RATES[kind];
            FUZZ_CHECK(static_cast<std::size_t>(told) > rate.size(), "the rate text and its NUL fit the size");
            std::copy(rate.begin(), rate.end(), expected.begin());
            expected[rate.size()] = 0;
        } else if (answer == 0 && number == RP1210_Get_Wireless_State) {
            expected[0] = 0;
        } else if (BROADCASTS[kind] >= 0 && number == BROADCASTS[kind] && !null && told >= 1) {
            const std::size_t size = static_cast<std::size_t>(told);
            const std::span<const std::uint8_t> rest(before.data() + 1, size - 1);
            const bool indexed = size >= 2 && before[1] < list.size();
            switch (before[0]) {
            case 1: {
                const auto entries = BroadcastList::parse(rest);
                const bool fits = entries && entries->size() <= BroadcastList::MAX_ENTRIES - list.size();
                FUZZ_CHECK(answer == (!entries ? ERR_INVALID_COMMAND
                                      : fits   ? 0
                                               : ERR_TX_QUEUE_FULL),
                           "an add takes well-formed entries while they fit");
                for (std::size_t i = 0; answer == 0 && i < entries->size(); ++i) {
                    list.push_back(BroadcastList::layout((*entries)[i]));
                }
                break;
            }
            case 2:
                if (!indexed) {
                    FUZZ_CHECK(answer == ERR_INVALID_COMMAND, "a view of no entry answers 144");
                } else if (list[before[1]].size() > size - 1) {
                    FUZZ_CHECK(answer == ERR_MESSAGE_TOO_LONG,
                               "a view without room for its entry answers 141");
                } else {
                    FUZZ_CHECK(answer == 0, "a view of an entry answers 0");
                    std::copy(list[before[1]].begin(), list[before[1]].end(), expected.begin() + 1);
                }
                break;
            case 3:
                FUZZ_CHECK(answer == 0, "a destroy answers 0");
                list.clear();
                break;
            case 4:
                FUZZ_CHECK(answer == (indexed ? 0 : ERR_INVALID_COMMAND), "a remove of an entry answers 0");
                if (indexed) {
                    list.erase(list.begin() + before[1]);
                }
                break;
            case 5:
                FUZZ_CHECK(answer == (size >= 2 ? 0 : ERR_MESSAGE_TOO_LONG),
                           "the length answers 0 with room");
                if (answer == 0) {
                    expected[1] = static_cast<std::uint8_t>(list.size());
                }
                break;
            default:
                FUZZ_CHECK(answer == ERR_INVALID_COMMAND, "a function not known answers 144");
            }
        }
        FUZZ_CHECK(after == expected, "a command writes only what its layout says");

        std::uint8_t read[64];
        FUZZ_CHECK(client.read(read, sizeof read, 0) == 0, "the client still answers a read");
    }
    client.close();
    return 0;
}
