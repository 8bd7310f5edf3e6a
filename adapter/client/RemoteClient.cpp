#include "adapter/client/RemoteClient.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/config/IniValues.h"
#include "platform/IniFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velkorrp {

namespace {

using local::Kind;
using Bytes = std::vector<std::uint8_t>;

constexpr char SERVER_PROGRAM[] = "velkor-cable-server";
// How long a server just started may take to listen, and any server to answer a hello.
constexpr std::chrono::seconds START_DEADLINE{5};

[[noreturn]] void unreachable(const std::string& p_reason) {
    throw AdapterError{ERR_COM_PORT_NOT_OPENED, "The cable server could not be reached.", -1,
                       "The cable server " + p_reason + "."};
}

// Waits for the answer to the hello on a fresh connection: the server's version and its verdict.
// None when the connection ended first (a server that was just ending) or no answer came in time.
std::optional<local::Message> helloAnswer(platform::LocalStream& p_stream) {
    local::Reader reader;
    Bytes buffer(256);
    const auto deadline = std::chrono::steady_clock::now() + START_DEADLINE;
    for (;;) {
        if (std::optional<local::Message> message = reader.next()) {
            return message;
        }
        if (!p_stream.awaitReadable(deadline)) {
            return std::nullopt;
        }
        const std::ptrdiff_t got = p_stream.read(buffer);
        if (got <= 0 || !reader.feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) {
            return std::nullopt;
        }
    }
}

// A connection to the server of p_device that has taken our hello.
platform::LocalStream openChannel(const DeviceInformation& p_device) {
    std::string reason;
    const std::optional<std::string> folder = platform::localChannelFolder(reason);
    if (!folder) {
        unreachable("has no folder: " + reason);
    }
    const std::string base = RemoteClient::channelBase(
        *folder, platform::IniFile::configurationPath(INI_FILE_NAME), p_device.parameterString(0).value_or(""));
    const std::string socketPath = base + ".sock";
    // A server that ends just as we connect closes our connection unanswered: one more try finds it
    // gone and starts a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<platform::LocalStream> stream = platform::connectLocal(socketPath);
        if (!stream) {
            // Whoever holds the start lock starts the server; the others wait, then find it.
            const std::unique_ptr<platform::FileLock> starting = platform::FileLock::acquire(base + ".start");
            if (starting == nullptr) {
                unreachable("start lock " + base + ".start could not be taken");
            }
            stream = platform::connectLocal(socketPath);
            if (!stream) {
                const std::string program = platform::ownModuleFolder() + "/" + SERVER_PROGRAM;
                platform::startDetached(program, {"--channel", base.substr(folder->size() + 1)},
                                        std::chrono::steady_clock::now() + START_DEADLINE);
                stream = platform::connectLocal(socketPath);
            }
            if (!stream) {
                unreachable("for " + socketPath + " did not start");
            }
        }
        const Bytes hello = local::encode({Kind::Hello, 0, {static_cast<std::int32_t>(local::MAGIC), local::PROTOCOL_VERSION}, {}});
        if (!stream->write(hello)) {
            continue;
        }
        const std::optional<local::Message> answer = helloAnswer(*stream);
        if (!answer) {
            continue;
        }
        if (answer->kind != Kind::Answer || answer->call != 0 || answer->values[0] != local::PROTOCOL_VERSION ||
            answer->values[1] != 0) {
            throw AdapterError{RemoteClient::VERSION_REFUSED, "The cable server speaks another version.", -1,
                               "The cable server speaks version " + std::to_string(answer->values[0]) +
                                   " of the local channel, this library " +
                                   std::to_string(local::PROTOCOL_VERSION) + "."};
        }
        return std::move(*stream);
    }
    unreachable("for " + socketPath + " ended the connection");
}

} // namespace

std::string RemoteClient::channelBase(const std::string& p_folder, const std::string& p_configuration,
                                      const std::string& p_port) {
    // FNV-1a of the configuration's path and the port's name (a NUL between them, which neither
    // holds): a fixed-length file name whatever they are called.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const std::string key = p_configuration + '\0' + p_port;
    for (const char character : key) {
        hash = (hash ^ static_cast<std::uint8_t>(character)) * 0x100000001b3ULL;
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string name = p_folder + "/cable-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += DIGITS[(hash >> shift) & 0xF];
    }
    return name;
}

std::shared_ptr<RemoteClient> RemoteClient::create(const DeviceInformation& p_device,
                                                   const ProtocolInformation& p_protocol, void* p_windowHandle,
                                                   std::int32_t p_txSize, std::int32_t p_rxSize,
                                                   bool p_packetizing) {
    platform::LocalStream stream = openChannel(p_device);
    // Local queues are not used: the server's client has the queues of the sizes asked for.
    std::shared_ptr<RemoteClient> client(
        new RemoteClient(p_device, p_protocol, p_windowHandle, 0, 0, p_packetizing, std::move(stream)));
    try {
        client->m_reader = std::thread([raw = client.get()] {
            raw->m_readerParking.begin();
            raw->readAnswers();
            if (platform::unloadingUnderLoaderLock()) {
                raw->m_readerParking.park();
            }
        });
    } catch (...) {
        throw AdapterError{ERR_THREADS_NOT_CREATED, "The client's reader thread could not be started."};
    }
    const std::string name = p_protocol.protocolString();
    const std::optional<local::Message> answer =
        client->call(Kind::Connect, {p_device.deviceId(), p_txSize, p_rxSize, p_packetizing ? 1 : 0},
                     Bytes(name.begin(), name.end()));
    if (!answer) {
        client->hangUp();
        unreachable("ended the connection");
    }
    const std::int32_t result = answer->values[0];
    if (result < 0 || result >= ERR_DLL_NOT_INITIALIZED) {
        client->hangUp();
        const std::int16_t code = result < 0 ? static_cast<std::int16_t>(ERR_PROCESSING_ERROR) : static_cast<std::int16_t>(result);
        throw AdapterError{code, "The cable server refused the connect.", answer->values[1],
                           std::string(answer->data.begin(), answer->data.end())};
    }
    return client;
}

RemoteClient::RemoteClient(const DeviceInformation& p_device, const ProtocolInformation& p_protocol,
                           void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing,
                           platform::LocalStream p_stream)
    : Client(p_device, p_protocol, p_windowHandle, p_txSize, p_rxSize, p_packetizing), m_stream(std::move(p_stream)) {}

RemoteClient::~RemoteClient() {
    hangUp();
}

std::optional<local::Message> RemoteClient::call(Kind p_kind, std::vector<std::int32_t> p_values, Bytes p_data) {
    std::uint32_t number = 0;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        if (m_ended) {
            return std::nullopt;
        }
        number = m_nextCall++;
        if (m_nextCall == 0) {
            m_nextCall = 1; // 0 is the hello's
        }
        m_pending[number];
    }
    const Bytes request = local::encode({p_kind, number, std::move(p_values), std::move(p_data)});
    bool written = false;
    if (!request.empty()) {
        const std::lock_guard<std::mutex> writing(m_writeLock);
        written = m_stream.write(request);
    }
    std::unique_lock<std::mutex> lock(m_lock);
    if (!written) {
        m_pending.erase(number);
        return std::nullopt;
    }
    // The answer or the connection's end, both events the reader raises.
    m_answered.wait(lock, [&] { return m_ended || m_pending[number].has_value(); });
    std::optional<local::Message> answer = std::move(m_pending[number]);
    m_pending.erase(number);
    return answer;
}

void RemoteClient::readAnswers() {
    local::Reader reader;
    Bytes buffer(4096);
    for (;;) {
        const std::ptrdiff_t got = m_stream.read(buffer);
        if (got <= 0 || !reader.feed(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) {
            break;
        }
        bool stray = false;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            while (std::optional<local::Message> message = reader.next()) {
                const auto waiting = m_pending.find(message->call);
                // Only an answer to a call that waits for one: anything else is no server of ours.
                if (message->kind != Kind::Answer || waiting == m_pending.end() || waiting->second) {
                    stray = true;
                    break;
                }
                waiting->second = std::move(*message);
            }
        }
        m_answered.notify_all();
        if (stray) {
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
    }
    m_stream.shutdown();
    m_answered.notify_all();
}

std::int16_t RemoteClient::gone(std::int16_t p_unplugged) const {
    return m_leaving.load() ? static_cast<std::int16_t>(ERR_CLIENT_DISCONNECTED) : p_unplugged;
}

std::int16_t RemoteClient::close() {
    if (m_leaving.exchange(true)) {
        return ERR_CLIENT_DISCONNECTED;
    }
    const std::optional<local::Message> answer = call(Kind::Disconnect, {});
    // The server has let go of its client; calls still waiting here end with the connection.
    hangUp();
    return answer ? static_cast<std::int16_t>(answer->values[0]) : std::int16_t{0};
}

void RemoteClient::hangUp() {
    m_leaving = true;
    m_stream.shutdown();
    if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) {
        if (platform::unloadingUnderLoaderLock()) {
            m_readerParking.abandon(m_reader);
        } else {
            m_reader.join();
        }
    }
}

std::int16_t RemoteClient::send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t p_notify,
                                std::int16_t p_block) {
    const bool hasData = p_message != nullptr;
    Bytes data;
    if (hasData && p_size > 0) {
        data.assign(p_message, p_message + p_size);
    }
    const std::optional<local::Message> answer =
        call(Kind::Send, {p_size, p_notify, p_block, hasData ? 1 : 0}, std::move(data));
    return answer ? static_cast<std::int16_t>(answer->values[0]) : gone(ERR_HARDWARE_NOT_RESPONDING);
}

std::int16_t RemoteClient::read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block) {
    {
        // A message that came along with an earlier answer goes first, as the server's queue would
        // give it: one that does not fit stays for the next read.
        const std::lock_guard<std::mutex> lock(m_readAheadLock);
        if (!m_readAhead.empty()) {
            const std::vector<std::uint8_t>& next = m_readAhead.front();
            if (p_buffer == nullptr || p_size < static_cast<std::int32_t>(next.size())) {
                return static_cast<std::int16_t>(-ERR_MESSAGE_TOO_LONG);
            }
            std::memcpy(p_buffer, next.data(), next.size());
            const auto size = static_cast<std::int16_t>(next.size());
            m_readAhead.pop_front();
            return size;
        }
    }
    const std::optional<local::Message> answer = call(Kind::Read, {p_size, p_block, p_buffer != nullptr ? 1 : 0});
    if (!answer) {
        return static_cast<std::int16_t>(-gone(p_block != 0 ? ERR_HARDWARE_NOT_RESPONDING : 0));
    }
    const std::int32_t result = answer->values[0];
    if (result > 0) {
        // The server read into a buffer of p_size bytes: a count beyond it is no answer of its own.
        const auto behind = local::decodeReadAhead(answer->data, static_cast<std::size_t>(result), answer->values[1]);
        if (p_buffer == nullptr || result > p_size || !behind) {
            m_stream.shutdown();
            return static_cast<std::int16_t>(-gone(ERR_HARDWARE_NOT_RESPONDING));
        }
        std::memcpy(p_buffer, answer->data.data(), static_cast<std::size_t>(result));
        const std::lock_guard<std::mutex> lock(m_readAheadLock);
        m_readAhead.insert(m_readAhead.end(), std::make_move_iterator(behind->begin()),
                           std::make_move_iterator(behind->end()));
    }
    return static_cast<std::int16_t>(result);
}

std::int16_t RemoteClient::command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size) {
    const bool hasData = p_data != nullptr;
    Bytes data;
    if (hasData && p_size > 0) {
        data.assign(p_data, p_data + p_size);
    }
    const std::size_t given = data.size();
    const std::optional<local::Message> answer = call(Kind::Command, {p_number, p_size, hasData ? 1 : 0}, std::move(data));
    if (!answer) {
        return gone(ERR_HARDWARE_NOT_RESPONDING);
    }
    if ((p_number == RP1210_Flush_Tx_Rx_Buffers || p_number == RP1210_Reset_Device) && answer->values[0] == 0) {
        // What the server flushed it had partly sent along already.
        const std::lock_guard<std::mutex> lock(m_readAheadLock);
        m_readAhead.clear();
    }
    // A command may answer into its data: the server sends it back, as long as it was given.
    if (given > 0 && answer->data.size() == given) {
        std::memcpy(p_data, answer->data.data(), given);
    }
    return static_cast<std::int16_t>(answer->values[0]);
}

std::int16_t RemoteClient::hardwareStatus(bool p_block, Cable::Status& p_status) {
    const std::optional<local::Message> answer = call(Kind::Status, {p_block ? 1 : 0});
    if (!answer) {
        p_status = {};
        return gone(0);
    }
    const std::optional<local::Status> status = local::decodeStatus(answer->data);
    if (answer->values[0] == 0 && status) {
        p_status = fromLocal(*status);
    }
    return static_cast<std::int16_t>(answer->values[0]);
}

std::int16_t RemoteClient::cableVersion(Cable::Version& p_version) {
    const std::optional<local::Message> answer = call(Kind::Version, {});
    if (!answer) {
        return gone(ERR_HARDWARE_NOT_RESPONDING);
    }
    if (answer->values[0] == 0) {
        if (answer->data.size() != p_version.size()) {
            return ERR_HARDWARE_NOT_RESPONDING;
        }
        std::copy(answer->data.begin(), answer->data.end(), p_version.begin());
    }
    return static_cast<std::int16_t>(answer->values[0]);
}

std::optional<std::pair<std::int32_t, std::string>> RemoteClient::failureReport(std::int16_t p_code) {
    const std::optional<local::Message> answer = call(Kind::Failure, {p_code});
    if (!answer || answer->values[0] == 0) {
        return std::nullopt;
    }
    return std::make_pair(answer->values[1], std::string(answer->data.begin(), answer->data.end()));
}

bool servedElsewhere(const DeviceInformation& p_device) {
    return p_device.shared() && platform::localChannelsSupported();
}

std::shared_ptr<Client> createDirectOrShared(const std::shared_ptr<Cable>& p_cable, const ProtocolInformation& p_protocol,
                                             void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize,
                                             bool p_packetizing) {
    const DeviceInformation& device = p_cable->deviceInformation();
    if (servedElsewhere(device)) {
        return RemoteClient::create(device, p_protocol, p_windowHandle, p_txSize, p_rxSize, p_packetizing);
    }
    return Client::create(p_cable, p_protocol, p_windowHandle, p_txSize, p_rxSize, p_packetizing);
}

static_assert(local::BUS_COUNT == BUS_FAMILIES, "the local status carries every bus family");

local::Status toLocal(const Cable::Status& p_status) {
    local::Status status;
    status.located = p_status.located;
    status.answering = p_status.answering;
    status.clients = p_status.clients;
    for (std::size_t i = 0; i < local::BUS_COUNT && i < p_status.buses.size(); ++i) {
        status.buses[i] = {p_status.buses[i].active, p_status.buses[i].traffic, p_status.buses[i].clients};
    }
    return status;
}

Cable::Status fromLocal(const local::Status& p_status) {
    Cable::Status status;
    status.located = p_status.located;
    status.answering = p_status.answering;
    status.clients = p_status.clients;
    for (std::size_t i = 0; i < local::BUS_COUNT && i < status.buses.size(); ++i) {
        status.buses[i] = {p_status.buses[i].active, p_status.buses[i].traffic, p_status.buses[i].clients};
    }
    return status;
}

} // namespace velkorrp
