// The INI reader and the configuration built from it, under arbitrary file contents.
//
// Laws:
// - every value read is at most IniFile::MAX_VALUE_LENGTH characters, holds no line end, has no
//   blank at either end, and is the same whatever the letter case of its section and key names;
// - the client table built on the file answers every connect with a client id below its capacity
//   or with a documented code (128 not initialised, 131 table full, 134 device, 135 device in use,
//   136 protocol); a client it connects is on the device and protocol asked for, with a port name
//   no longer than a value; it disconnects with 0. The table's clients are built without a port.
#include "FuzzInput.h"

#include "VelkorRP.h"
#include "adapter/client/ClientTable.h"
#include "adapter/config/IniValues.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace {

using velkorrp::Client;
using velkorrp::ClientTable;
using velkorrp::DeviceInformation;
using velkorrp::ProtocolInformation;

constexpr std::size_t MAX_NAMES = 24;
// Values tried as device ids and as protocol names, each with every other.
constexpr std::size_t MAX_CONNECT_NAMES = 8;

// A client as connect builds it, but with no port and no link behind it.
class OfflineClient final : public Client {
public:
    OfflineClient(const DeviceInformation& p_device, const ProtocolInformation& p_protocol)
        : Client(p_device, p_protocol, nullptr, 0, 0, false) {}
};

std::unique_ptr<Client> offlineClient(const DeviceInformation& p_device,
                                      const ProtocolInformation& p_protocol, void*, std::int32_t,
                                      std::int32_t, bool) {
    return std::make_unique<OfflineClient>(p_device, p_protocol);
}

std::string upper(std::string_view p_text) {
    std::string result(p_text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return result;
}

bool isBlank(char p_c) {
    return p_c == ' ' || p_c == '\t' || p_c == '\r' || p_c == '\v' || p_c == '\f';
}

// Section names, keys and values as they appear in the text, raw (the reader's own rules apply).
struct Names {
    std::set<std::string> sections;
    std::set<std::string> keys;
    std::set<std::string> values;
};

Names namesIn(std::string_view p_text) {
    Names names;
    while (!p_text.empty()) {
        const std::size_t end = std::min(p_text.find('\n'), p_text.size());
        const std::string_view line = p_text.substr(0, end);
        p_text.remove_prefix(std::min(end + 1, p_text.size()));
        const std::size_t open = line.find('[');
        const std::size_t close = line.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && open < close &&
            names.sections.size() < MAX_NAMES) {
            names.sections.emplace(line.substr(open + 1, close - open - 1));
        }
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && names.keys.size() < MAX_NAMES) {
            names.keys.emplace(line.substr(0, equals));
            names.values.emplace(line.substr(equals + 1));
        }
    }
    return names;
}

void checkValues(const platform::IniFile& p_file, const Names& p_names) {
    for (const std::string& section : p_names.sections) {
        for (const std::string& key : p_names.keys) {
            const std::string value = p_file.value(section, key);
            FUZZ_CHECK(value.size() <= platform::IniFile::MAX_VALUE_LENGTH,
                       "a value is never longer than its cut");
            FUZZ_CHECK(value.find('\n') == std::string::npos, "a value holds no line end");
            // Blanks are dropped before the cut, so a cut value may end in one.
            FUZZ_CHECK(value.empty() ||
                           (!isBlank(value.front()) &&
                            (!isBlank(value.back()) || value.size() == platform::IniFile::MAX_VALUE_LENGTH)),
                       "a value has no blank at either end, but where it was cut");
            FUZZ_CHECK(p_file.value(upper(section), upper(key)) == value,
                       "names match without regard to case");
        }
    }
}

bool documentedConnectCode(std::int16_t p_code) {
    switch (p_code) {
    case ERR_DLL_NOT_INITIALIZED:
    case ERR_CLIENT_AREA_FULL:
    case ERR_INVALID_DEVICE:
    case ERR_DEVICE_IN_USE:
    case ERR_INVALID_PROTOCOL:
        return true;
    default:
        return false;
    }
}

void checkConnects(const platform::IniFile& p_file, const Names& p_names) {
    const DeviceInformation* lastDevice = nullptr;
    const ProtocolInformation* lastProtocol = nullptr;
    ClientTable table(velkorrp::VendorInformation::read(p_file), [&](const std::shared_ptr<velkorrp::Cable>& p_cable, const ProtocolInformation& p_protocol,
                                  void* p_window, std::int32_t p_tx, std::int32_t p_rx, bool p_packetizing) {
        const DeviceInformation& p_device = p_cable->deviceInformation();
        lastDevice = &p_device;
        lastProtocol = &p_protocol;
        return offlineClient(p_device, p_protocol, p_window, p_tx, p_rx, p_packetizing);
    });
    FUZZ_CHECK(table.clientCapacity() >= 0 && table.clientCapacity() <= ERR_DLL_NOT_INITIALIZED,
               "client ids stay below the error codes");
    FUZZ_CHECK(table.isInitialized() || table.clientCapacity() == 0, "an unread configuration has no slots");

    // Device ids and protocol names from the text, and a few that any configuration may hold.
    std::set<std::int16_t> ids{0, 1, 2, 3, -1};
    std::set<std::string> protocols{"J1939", "J1708", ""};
    std::size_t taken = 0;
    for (const std::string& value : p_names.values) {
        if (++taken > MAX_CONNECT_NAMES) {
            break;
        }
        ids.insert(static_cast<std::int16_t>(velkorrp::readInteger(value)));
        const std::size_t first = value.find_first_not_of(" \t\r\v\f");
        protocols.insert(first == std::string::npos ? std::string() : value.substr(first, 79));
    }
    std::vector<std::int16_t> connected;
    for (const std::int16_t id : ids) {
        for (const std::string& protocol : protocols) {
            lastDevice = nullptr;
            lastProtocol = nullptr;
            const std::int16_t answer = table.connect(nullptr, id, protocol.c_str(), 0, 0, 0);
            if (!table.isInitialized()) {
                FUZZ_CHECK(answer == ERR_DLL_NOT_INITIALIZED,
                           "an unread configuration refuses every connect with 128");
                continue;
            }
            if (answer >= 0 && answer < table.clientCapacity()) {
                FUZZ_CHECK(lastDevice != nullptr && lastProtocol != nullptr,
                           "a client id comes from a built client");
                FUZZ_CHECK(static_cast<std::uint16_t>(lastDevice->deviceId()) ==
                               static_cast<std::uint16_t>(id),
                           "the client is on the device asked for");
                // The name asked for as the library gets it (a C string: up to a NUL the text may hold),
                // or that name with parameters after a colon ("J1939:Baud=250").
                const std::string asked(protocol.c_str());
                const std::string& spoken = lastProtocol->protocolString();
                FUZZ_CHECK(spoken == asked || (asked.size() > spoken.size() &&
                                               asked.compare(0, spoken.size(), spoken) == 0 &&
                                               asked[spoken.size()] == ':'),
                           "the client speaks the protocol asked for");
                FUZZ_CHECK(lastDevice->parameterCount() >= 1 &&
                               lastDevice->parameterString(0).value_or(std::string(1000, 'x')).size() <=
                                   platform::IniFile::MAX_VALUE_LENGTH,
                           "the port name is there and no longer than a value");
                connected.push_back(answer);
                // A second client of the same protocol shares the cable, or is refused when the
                // protocol keeps the cable to itself or the cable is full.
                const std::int16_t again = table.connect(nullptr, id, protocol.c_str(), 0, 0, 0);
                FUZZ_CHECK(again == ERR_DEVICE_IN_USE || again == ERR_CLIENT_AREA_FULL ||
                               (again >= 0 && again < table.clientCapacity() &&
                                std::find(connected.begin(), connected.end(), again) == connected.end()),
                           "a second client shares the cable under an id of its own, or is refused");
                if (again >= 0 && again < table.clientCapacity()) {
                    connected.push_back(again);
                }
            } else {
                FUZZ_CHECK(documentedConnectCode(answer), "connect answers a client id or a documented code");
            }
        }
    }
    for (const std::int16_t client : connected) {
        FUZZ_CHECK(table.disconnect(client) == 0, "a connected client disconnects");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* p_data, std::size_t p_size) {
    const std::string_view text(reinterpret_cast<const char*>(p_data), p_size);
    const platform::IniFile file = platform::IniFile::fromText(text);
    const Names names = namesIn(text);
    checkValues(file, names);
    checkConnects(file, names);
    return 0;
}
