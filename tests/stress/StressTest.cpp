// Host threads making random calls through the exports of the real library, as a busy host and a
// careless one would at once, against two simulated cables that carry traffic both ways. Each cable
// has a UDS ECU, which ISO15765 clients with a flow-control entry for it ask and hear back from in
// single and segmented messages.
//
// It passes when nothing crashes and no sanitizer reports (the presets asan and tsan run it), no call
// hangs (a watchdog names the call that passed its deadline and ends the run), every answer is one
// the library documents for that call (stricter here: no 193, and no 142 or 194 from cables that are
// there and answer), and once everything is disconnected the process holds as many descriptors and
// threads as before the run.
//
// The cables are shared through the cable server, as by default, and half of the workers run in a
// second process (this program again, running only the peer's test), so that the calls of two host
// processes meet on each cable. The peer is judged by the same rules and reports by its exit status.
//
// VELKOR_STRESS_SECONDS sets the length of the run (20 s when not set), VELKOR_STRESS_SEED the
// random seed (printed, so that a run can be repeated).
#include "AldlModule.h"
#include "AtaModule.h"
#include "CableFixture.h"
#include "CableSimulator.h"
#include "J1939Module.h"
#include "LibraryFixture.h"
#include "LinkCodec.h"
#include "Resources.h"
#include "UdsEcu.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A call that takes longer than this is hung: the longest a call may wait on its own is a connect to
// a silent cable (about 3 s); a blocking read ends at the latest when the janitor disconnects its
// client. The bound leaves room for the sanitizers on a loaded machine.
constexpr auto CALL_DEADLINE = 30s;
constexpr std::size_t WORKERS = 6; // the janitor among them
// The ids a client can get: two cables (devices 1 and 2; device 3 is listed but no cable) of at most
// 16 clients each, and above them the ids that connects still under way hold (one a worker), so that a
// connect succeeding while others fail can get an id past the 32.
constexpr short CLIENT_SLOTS = 2 * 16 + static_cast<short>(WORKERS);

std::chrono::seconds runLength() {
    const char* text = std::getenv("VELKOR_STRESS_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 20);
}

std::uint32_t seed() {
    const char* text = std::getenv("VELKOR_STRESS_SEED");
    if (text != nullptr && *text != '\0') {
        return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    }
    return static_cast<std::uint32_t>(std::random_device{}());
}

// Watches the calls in flight, one slot per worker. It sleeps until the earliest moment a call in
// flight could pass its deadline (or a whole deadline when none is in flight); a call past it is
// named on stderr and the process ends.
class Watchdog {
public:
    explicit Watchdog(std::size_t p_slots) : m_slots(p_slots) {
        m_thread = std::thread([this] { watch(); });
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // One call in flight on worker p_slot, from construction to destruction.
    class Call {
    public:
        // p_call names the export and its arguments; p_arguments are their values.
        Call(Watchdog& p_watchdog, std::size_t p_slot, const char* p_call,
             std::array<int, 3> p_arguments = {})
            : m_watchdog(p_watchdog), m_slot(p_slot) {
            Slot& slot = m_watchdog.m_slots[m_slot];
            const std::lock_guard<std::mutex> lock(slot.mutex);
            slot.call = p_call;
            slot.arguments = p_arguments;
            slot.since = Clock::now();
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        ~Call() {
            Slot& slot = m_watchdog.m_slots[m_slot];
            const std::lock_guard<std::mutex> lock(slot.mutex);
            slot.since.reset();
        }

    private:
        Watchdog& m_watchdog;
        std::size_t m_slot;
    };

private:
    struct Slot {
        std::mutex mutex;
        std::optional<Clock::time_point> since;
        const char* call{""};
        std::array<int, 3> arguments{};
    };

    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            Clock::time_point next = Clock::now() + CALL_DEADLINE;
            for (std::size_t i = 0; i < m_slots.size(); ++i) {
                const std::lock_guard<std::mutex> guard(m_slots[i].mutex);
                if (!m_slots[i].since) {
                    continue;
                }
                const Clock::time_point deadline = *m_slots[i].since + CALL_DEADLINE;
                if (deadline <= Clock::now()) {
                    const std::array<int, 3>& values = m_slots[i].arguments;
                    std::fprintf(
                        stderr, "HUNG CALL: worker %zu has been in %s with %d, %d, %d for more than %lld s\n",
                        i, m_slots[i].call, values[0], values[1], values[2],
                        static_cast<long long>(std::chrono::seconds(CALL_DEADLINE).count()));
                    std::fflush(stderr);
                    std::abort();
                }
                next = std::min(next, deadline);
            }
            m_changed.wait_until(lock, next, [this] { return m_stop; });
        }
    }

    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop{false};
    std::thread m_thread;
};

// What the exports answered, per export and answer, and the answers that are not allowed.
class Tally {
public:
    void record(const char* p_export, int p_answer, bool p_allowed, const std::string& p_call) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[p_export][p_answer];
        if (!p_allowed) {
            ++m_wrong;
            if (m_examples.size() < 20) {
                m_examples.push_back(p_call + " answered " + std::to_string(p_answer));
            }
        }
    }
    std::size_t wrong() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_wrong;
    }
    std::string examples() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const std::string& example : m_examples) {
            text += "  " + example + "\n";
        }
        return text;
    }
    // One line per export: its calls in all and how often each answer came.
    std::string report(std::uint64_t& p_total) const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        p_total = 0;
        for (const auto& [name, answers] : m_counts) {
            std::uint64_t calls = 0;
            std::string detail;
            for (const auto& [answer, count] : answers) {
                calls += count;
                detail += " " + std::to_string(answer) + ":" + std::to_string(count);
            }
            p_total += calls;
            text += "  " + name + " " + std::to_string(calls) + " calls;" + detail + "\n";
        }
        return text;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<int, std::uint64_t>> m_counts;
    std::size_t m_wrong{0};
    std::vector<std::string> m_examples;
};

bool isOneOf(int p_answer, std::initializer_list<int> p_codes) {
    return std::find(p_codes.begin(), p_codes.end(), p_answer) != p_codes.end();
}

// One worker: random calls until the run ends. The janitor makes no call that may wait for another
// thread (no blocking read or send, no version query), and disconnects often, so that every blocking
// call of the others ends.
class Worker {
public:
    Worker(e2e::Library& p_rp, Watchdog& p_watchdog, Tally& p_tally, std::size_t p_index,
           std::uint32_t p_seed, bool p_janitor)
        : m_rp(p_rp), m_watchdog(p_watchdog), m_tally(p_tally), m_index(p_index), m_random(p_seed),
          m_janitor(p_janitor) {}

    void run(const std::atomic<bool>& p_stop) {
        // The janitor disconnects a client every few tens of milliseconds, so that clients live long
        // enough to carry traffic and every blocking call ends soon; the others rarely disconnect.
        Clock::time_point nextDisconnect = Clock::now();
        enum Call {
            Connect,
            Disconnect,
            Read,
            Send,
            Command,
            Other,
            BlockingRead,
            BlockingSend,
            WaitingCommand
        };
        const std::vector<int> weights = m_janitor ? std::vector<int>{2, 0, 3, 3, 3, 1, 0, 0, 0}
                                                   : std::vector<int>{2, 1, 6, 6, 6, 1, 4, 4, 1};
        std::discrete_distribution<int> calls(weights.begin(), weights.end());
        while (!p_stop.load()) {
            if (m_janitor && Clock::now() >= nextDisconnect) {
                disconnect(clientId());
                nextDisconnect = Clock::now() + std::chrono::milliseconds(pick(20, 80));
                continue;
            }
            switch (calls(m_random)) {
            case Connect:
                connect();
                break;
            case Disconnect:
                if (pick(0, 49) == 0) {
                    disconnect(clientId());
                }
                break;
            case Read:
                read(0);
                break;
            case Send:
                send(0);
                break;
            case Command:
                command(false);
                break;
            case Other:
                otherExports();
                break;
            case BlockingRead:
                read(1);
                break;
            case BlockingSend:
                send(1);
                break;
            default:
                command(true);
                break;
            }
        }
    }

private:
    int pick(int p_low, int p_high) { return std::uniform_int_distribution<int>(p_low, p_high)(m_random); }

    template <class T> T pickOf(std::initializer_list<T> p_values) {
        return *(p_values.begin() + pick(0, static_cast<int>(p_values.size()) - 1));
    }

    // Mostly ids that may name a client, sometimes ones that cannot.
    short clientId() {
        return pick(0, 9) < 8 ? static_cast<short>(pick(0, CLIENT_SLOTS - 1))
                              : pickOf<short>({-1, CLIENT_SLOTS, 127, std::numeric_limits<short>::min(),
                                               std::numeric_limits<short>::max()});
    }

    void connect() {
        const short device = pick(0, 9) < 8 ? static_cast<short>(pick(1, 2)) : pickOf<short>({0, 3, -1, 99});
        const char* protocol = pickOf<const char*>({"J1939", "J1939", "CAN", "J1708", "J1708", "ALDL",
                                                    "ATAHS", "TESTATAHS", "ISO15765", "P2", "P11", "j1939", "",
                                                    nullptr});
        const std::int32_t tx =
            pickOf<std::int32_t>({0, 0, -1, 1, 64, 8192, std::numeric_limits<std::int32_t>::max()});
        const std::int32_t rx =
            pickOf<std::int32_t>({0, 0, -1, 1, 64, 8192, std::numeric_limits<std::int32_t>::max()});
        short answer = 0;
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_ClientConnect(device, tx size, rx size)",
                                      {device, tx, rx});
            answer = m_rp.clientConnect(nullptr, device, protocol, tx, rx, static_cast<short>(pick(0, 1)));
        }
        const bool allowed = (answer >= 0 && answer < CLIENT_SLOTS) ||
                             isOneOf(answer, {ERR_CLIENT_AREA_FULL, ERR_INVALID_DEVICE, ERR_DEVICE_IN_USE,
                                              ERR_INVALID_PROTOCOL});
        m_tally.record("RP1210_ClientConnect", answer, allowed,
                       "connect(" + std::to_string(device) + ", " + (protocol ? protocol : "null") + ")");
        // A new client often opens its filters, so that traffic reaches the readers.
        if (answer >= 0 && answer < CLIENT_SLOTS && pick(0, 2) > 0) {
            runCommand(answer, RP1210_Set_All_Filters_States_to_Pass, nullptr, 0);
        }
        // An ISO15765 client mostly names the UDS ECU in its flow-control table, so that its sends to
        // the ECU go segmented and the ECU's segmented answers are reassembled.
        if (answer >= 0 && answer < CLIENT_SLOTS && protocol != nullptr && std::strcmp(protocol, "ISO15765") == 0 &&
            pick(0, 3) > 0) {
            Bytes entry{EXTENDED_CAN};
            for (const std::uint32_t id : {cablesim::UdsEcu::RESPONSE_ID, cablesim::UdsEcu::REQUEST_ID}) {
                entry.insert(entry.end(), {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                           static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0});
            }
            entry.insert(entry.end(), {static_cast<std::uint8_t>(pickOf<int>({0, 0, 4})),
                                       static_cast<std::uint8_t>(pickOf<int>({0, 0, 1})), 0xFF, 0xFF});
            runCommand(answer, RP1210_Set_ISO15765_Flow_Control, entry.data(), static_cast<short>(entry.size()));
        }
    }

    // An ISO15765 send to the UDS ECU: type, its identifier, no extended address, then a request it
    // answers (the VIN and the 4000-byte DID in segments) or random bytes up to a long segmented one.
    Bytes udsMessage() {
        const std::uint32_t id = cablesim::UdsEcu::REQUEST_ID;
        Bytes message{EXTENDED_CAN, static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                      static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0};
        switch (pick(0, 3)) {
        case 0:
            message.insert(message.end(), {0x22, 0xF1, 0x90});
            break;
        case 1:
            message.insert(message.end(), {0x22, 0x40, 0x00});
            break;
        case 2:
            message.insert(message.end(), {0x3E, 0x00});
            break;
        default:
            for (int i = pickOf<int>({1, 8, 62, 300}); i > 0; --i) {
                message.push_back(static_cast<std::uint8_t>(pick(0, 255)));
            }
            break;
        }
        return message;
    }

    void disconnect(short p_client) {
        short answer = 0;
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_ClientDisconnect(client)", {p_client});
            answer = m_rp.clientDisconnect(p_client);
        }
        // 148: another thread's disconnect of the same client was already under way.
        m_tally.record("RP1210_ClientDisconnect", answer,
                       isOneOf(answer, {0, ERR_INVALID_CLIENT_ID, ERR_CLIENT_DISCONNECTED}),
                       "disconnect(" + std::to_string(p_client) + ")");
    }

    void read(short p_block) {
        const short client = clientId();
        const bool null = pick(0, 19) == 0;
        const short size =
            pickOf<short>({512, 512, 64, 18, 17, 4, 1, 0, -1, std::numeric_limits<short>::min()});
        const std::size_t real = size > 0 ? static_cast<std::size_t>(size) : 1;
        const auto buffer = std::make_unique<char[]>(real);
        short answer = 0;
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_ReadMessage(client, size, block)",
                                      {client, size, p_block});
            answer = m_rp.readMessage(client, null ? nullptr : buffer.get(), size, p_block);
        }
        const bool allowed =
            (answer >= 0 && answer <= std::max<short>(size, 0) && !(p_block != 0 && answer == 0)) ||
            isOneOf(answer, {-ERR_INVALID_CLIENT_ID, -ERR_MESSAGE_TOO_LONG, -ERR_CLIENT_DISCONNECTED});
        m_tally.record(p_block != 0 ? "RP1210_ReadMessage blocking" : "RP1210_ReadMessage", answer, allowed,
                       "read(" + std::to_string(client) + ", size " + std::to_string(size) + ")");
    }

    void send(short p_block) {
        const short client = clientId();
        const bool uds = pick(0, 3) == 0;
        const std::size_t length =
            uds ? 0 : pickOf<std::size_t>({14, 14, 14, 6, 5, 8, 1, 0, 15, 156, 157, 300});
        Bytes message(length);
        for (std::uint8_t& byte : message) {
            byte = static_cast<std::uint8_t>(pick(0, 255));
        }
        if (uds) {
            message = udsMessage();
        } else if (length >= 6 && pick(0, 1) == 0) {
            message[1] = 0xEF; // a J1939 PGN the cable answers to nobody: plain traffic
        }
        const auto buffer = std::make_unique<char[]>(std::max<std::size_t>(message.size(), 1));
        std::copy(message.begin(), message.end(), buffer.get());
        const int sizeChoice = pick(0, 19);
        const short size = sizeChoice == 0 ? short{-1} : static_cast<short>(message.size());
        const bool null = sizeChoice == 1;
        short answer = 0;
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_SendMessage(client, size, block)",
                                      {client, size, p_block});
            answer = m_rp.sendMessage(client, null ? nullptr : buffer.get(), size, 0, p_block);
        }
        // 159: a clear of the transmit queue (commands 15 and 16) took the message of a blocking send.
        // 153: the source address is one this client claimed and lost to another client of its cable.
        const bool allowed =
            isOneOf(answer, {0, ERR_INVALID_CLIENT_ID, ERR_TX_QUEUE_FULL, ERR_MESSAGE_TOO_LONG,
                             ERR_CLIENT_DISCONNECTED, ERR_MESSAGE_NOT_SENT, ERR_ADDRESS_LOST});
        m_tally.record(p_block != 0 ? "RP1210_SendMessage blocking" : "RP1210_SendMessage", answer, allowed,
                       "send(" + std::to_string(client) + ", size " + std::to_string(size) + ")");
    }

    void command(bool p_mayWait) {
        const short client = clientId();
        short number = static_cast<short>(pick(-1, 20));
        if (pick(0, 29) == 0) {
            number = pickOf<short>(
                {std::numeric_limits<short>::min(), std::numeric_limits<short>::max(), 255, 256});
        }
        if (number == RP1210_Generic_Driver_Command && !p_mayWait) {
            number = RP1210_Set_All_Filters_States_to_Pass; // the version query waits for the cable
        }
        const std::size_t length = pickOf<std::size_t>({0, 1, 1, 5, 5, 6, 7, 9, 14, 18, 294});
        Bytes data(length);
        for (std::uint8_t& byte : data) {
            byte = static_cast<std::uint8_t>(pick(0, 255));
        }
        if (length > 0) {
            data[0] = pickOf<std::uint8_t>({0, 1, '0', '1', 2, 3, 3});
        }
        const short size = pick(0, 9) == 0
                               ? static_cast<short>(pickOf<int>({-1, -32768, static_cast<int>(length) - 1}))
                               : static_cast<short>(length);
        auto buffer = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(length, 1));
        std::copy(data.begin(), data.end(), buffer.get());
        runCommand(client, number, pick(0, 19) == 0 ? nullptr : buffer.get(), size);
    }

    void runCommand(short p_client, short p_number, std::uint8_t* p_data, short p_size) {
        short answer = 0;
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_SendCommand(command, client, size)",
                                      {p_number, p_client, p_size});
            answer = m_rp.sendCommand(p_number, p_client, reinterpret_cast<char*>(p_data), p_size);
        }
        // 142: a version query whose client was closed under it by a reconnect may find no answer.
        // 146: another client of the same cable claimed the address with a lower NAME.
        // 156: a reset while the device has other clients.
        const bool allowed =
            isOneOf(answer, {0, ERR_INVALID_CLIENT_ID, ERR_COMMAND_NOT_SUPPORTED, ERR_INVALID_COMMAND,
                             ERR_CLIENT_DISCONNECTED}) ||
            (p_number == RP1210_Generic_Driver_Command && answer == ERR_HARDWARE_NOT_RESPONDING) ||
            (p_number == RP1210_Protect_J1939_Address && answer == ERR_ADDRESS_CLAIM_FAILED) ||
            (p_number == RP1210_Reset_Device && answer == ERR_MULTIPLE_CLIENTS_CONNECTED);
        m_tally.record("RP1210_SendCommand", answer, allowed,
                       "command(" + std::to_string(p_number) + ", " + std::to_string(p_client) + ", size " +
                           std::to_string(p_size) + ")");
    }

    void otherExports() {
        char text[80];
        const short code = static_cast<short>(pick(-200, 300));
        short answer = 0;
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_GetErrorMsg(code)", {code});
            answer = m_rp.getErrorMsg(code, text);
        }
        const bool known = (code >= 128 && code <= 162) || (code >= 193 && code <= 195);
        m_tally.record("RP1210_GetErrorMsg", answer, answer == (known ? 0 : ERR_CODE_NOT_FOUND),
                       "error text");
        char places[4];
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_ReadVersion");
            answer = m_rp.readVersion(&places[0], &places[1], &places[2], &places[3]);
        }
        m_tally.record("RP1210_ReadVersion", answer, answer == 0, "version");
        {
            const Watchdog::Call call(m_watchdog, m_index, "RP1210_GetHardwareStatus");
            // Not blocking: a blocking call waits for a change of the status, which may be long.
            answer = m_rp.getHardwareStatus(clientId(), text, 80, 0);
        }
        // 148: the client's disconnect was under way.
        m_tally.record("RP1210_GetHardwareStatus", answer,
                       isOneOf(answer, {0, ERR_INVALID_CLIENT_ID, ERR_CLIENT_DISCONNECTED}), "status");
    }

    e2e::Library& m_rp;
    Watchdog& m_watchdog;
    Tally& m_tally;
    const std::size_t m_index;
    std::mt19937 m_random;
    const bool m_janitor;
};

// Traffic from both cables in all three frame types, batch after batch as fast as the line takes
// them, beside what the simulated modules send in the mode a client chose.
void feedTraffic(cablesim::CableSimulator& p_one, cablesim::CableSimulator& p_two,
                 const std::atomic<bool>& p_stop) {
    std::uint32_t n = 0;
    while (!p_stop.load()) {
        for (cablesim::CableSimulator* cable : {&p_one, &p_two}) {
            for (int i = 0; i < 20; ++i, ++n) {
                const auto b = [&](unsigned p_shift) { return static_cast<std::uint8_t>(n >> p_shift); };
                cable->sendFrame(0, {0xC7, 0xFA, 0xF1, 0x00, 8, b(24), b(16), b(8), b(0), 1, 2, 3, 4});
                cable->sendFrame(
                    1, {150, 0xA5, b(8), b(0), static_cast<std::uint8_t>(0U - 150U - 0xA5U - b(8) - b(0))});
                cable->sendFrame(2, {'A', b(0), '\r', '\n'});
            }
        }
        p_one.waitUntilSent(5s);
        p_two.waitUntilSent(5s);
    }
}

// Runs the workers for p_length on the library of this process, then disconnects every client;
// judges the answers, and that the process holds as many descriptors and threads as before.
void runWorkers(e2e::Library& p_rp, std::uint32_t p_base, std::chrono::seconds p_length,
                const std::function<void()>& p_whileRunning) {
    const std::size_t descriptors = testsupport::openHandleCount();
    const std::size_t threads = testsupport::threadIds().size();
    Tally tally;
    {
        Watchdog watchdog(WORKERS);
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < WORKERS; ++i) {
            workers.emplace_back([&, i] {
                Worker(p_rp, watchdog, tally, i, p_base + static_cast<std::uint32_t>(i), i == 0).run(stop);
            });
        }
        p_whileRunning();
        std::this_thread::sleep_for(p_length); // the length of the run itself
        stop = true;
        // The janitor returns at once; disconnecting every client then ends the blocking calls of the
        // others, which make no new call after the stop.
        workers[0].join();
        for (short id = 0; id < CLIENT_SLOTS; ++id) {
            p_rp.clientDisconnect(id);
        }
        for (std::size_t i = 1; i < WORKERS; ++i) {
            workers[i].join();
        }
    }
    // A connect that was under way at the stop may have left a client.
    for (short id = 0; id < CLIENT_SLOTS; ++id) {
        p_rp.clientDisconnect(id);
    }
    std::uint64_t total = 0;
    const std::string report = tally.report(total);
    std::printf("stress (process %d): %llu calls\n%s", static_cast<int>(getpid()),
                static_cast<unsigned long long>(total), report.c_str());
    ::testing::Test::RecordProperty("calls", std::to_string(total));
    EXPECT_EQ(tally.wrong(), 0u) << "answers the library does not document for the call:\n"
                                 << tally.examples();
    EXPECT_EQ(testsupport::openHandleCount(), descriptors) << "descriptors left open";
    EXPECT_LE(testsupport::threadCountOnceAtMost(threads), threads) << "threads left running";
}

constexpr char PEER_TEST[] = "Stress.DISABLED_PeerProcessOfTheRun";

// Starts this program again running only the peer's test, with this process's environment (the
// configuration folder, the seed and the length in it). Its pid, or none.
std::optional<pid_t> startPeer() {
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    self.resize(static_cast<std::size_t>(length));
    std::string filter = std::string("--gtest_filter=") + PEER_TEST;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

TEST(Stress, RandomCallsFromManyThreadsOnTwoBusyCablesEndCleanly) {
    auto one = std::make_unique<cablesim::CableSimulator>(cablesim::CableSimulator::Options{false, "", {}});
    auto two = std::make_unique<cablesim::CableSimulator>(cablesim::CableSimulator::Options{false, "", {}});
    std::vector<cablesim::UdsEcu*> udsEcus; // owned by the simulators
    for (cablesim::CableSimulator* cable : {one.get(), two.get()}) {
        cable->addModule(std::make_unique<cablesim::J1939Module>()).setInterval(2ms);
        cable->addModule(std::make_unique<cablesim::AtaModule>()).setInterval(2ms);
        cable->addModule(std::make_unique<cablesim::AldlModule>()).setInterval(5ms);
        udsEcus.push_back(&cable->addModule(std::make_unique<cablesim::UdsEcu>()));
    }
    e2e::ConfigDir config;
    config.writeIni(e2e::cableIni(one->portPath(), two->portPath()));
    setenv("VELKORRP_CONFIG_DIR", config.path().c_str(), 1);
    auto rp = std::make_unique<e2e::Library>();

    const std::uint32_t base = seed();
    const std::chrono::seconds length = runLength();
    std::printf("stress: %lld s, seed %u (VELKOR_STRESS_SEED repeats it)\n",
                static_cast<long long>(length.count()), base);
    // The peer's workers take the seeds after this process's, for as long.
    setenv("VELKOR_STRESS_SEED", std::to_string(base + WORKERS).c_str(), 1);
    setenv("VELKOR_STRESS_SECONDS", std::to_string(length.count()).c_str(), 1);

    std::atomic<bool> stopTraffic{false};
    std::thread traffic([&] { feedTraffic(*one, *two, stopTraffic); });
    std::optional<pid_t> peer;
    runWorkers(*rp, base, length, [&] { peer = startPeer(); });
    // The peer runs as long and ends by itself (its own watchdog ends a hung call).
    int status = 0;
    const bool ended = peer && waitpid(*peer, &status, 0) == *peer;
    stopTraffic = true;
    traffic.join();
    EXPECT_TRUE(peer.has_value()) << "the peer process could not be started";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the peer process judged its own calls wrong or did not end well (status " << status << ")";

    // How far the ISO15765 clients got with the ECUs: whole requests (single or segmented) the ECUs
    // took, and the flow controls with which the library took the ECUs' segmented answers. Reported,
    // not judged: with random calls a run may hold its cables in other link modes whenever an
    // ISO15765 client tries (135), and the UDS sessions have tests of their own.
    std::size_t udsRequests = 0;
    std::size_t udsFlowControls = 0;
    for (const cablesim::UdsEcu* ecu : udsEcus) {
        udsRequests += ecu->requests().size();
        udsFlowControls += ecu->flowControls().size();
    }
    std::printf("stress: the UDS ECUs took %zu requests and %zu flow controls\n", udsRequests, udsFlowControls);

    rp.reset();
    unsetenv("VELKORRP_CONFIG_DIR");
}

// The second host process of the run above (started by it, never on its own: it needs the run's
// cables, named by its configuration).
TEST(Stress, DISABLED_PeerProcessOfTheRun) {
    ASSERT_NE(std::getenv("VELKORRP_CONFIG_DIR"), nullptr);
    // A thread made and ended first: a sanitizer's own helper thread, which comes with a process's
    // first thread, is then in the count taken before the run.
    std::thread([] {}).join();
    auto rp = std::make_unique<e2e::Library>();
    runWorkers(*rp, seed(), runLength(), [] {});
    rp.reset();
}

} // namespace
