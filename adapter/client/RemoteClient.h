#pragma once

#include "adapter/client/Client.h"
#include "adapter/local/LocalMessage.h"
#include "platform/LocalChannel.h"
#include "platform/Unload.h"

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velkorrp {

// A client of a shared device (Shared=Yes): the real client runs in the cable server that owns the
// device's port (tools/cable-server), and this one forwards each call to it over the local channel
// and returns its answer, so every code, time stamp, filter, echo and deadline is the server's
// client's own. Blocking calls wait in the server, where the client's own deadlines run; here the
// caller waits for the answer, which comes when the server's call ends or the connection does.
//
// Each remote client has a connection of its own: the server disconnects its client as soon as the
// connection ends, so a host process that dies frees its clients at once. When the server goes away
// every waiting call ends at once and later calls answer as for an unplugged cable: sends, commands
// and the version 142, a blocking read -142 (a read that does not block finds nothing), the hardware
// status a cable not located; disconnect then succeeds.
//
// Threads: the client calls come from the host's threads, each with its own call number; one reader
// thread per client takes the answers and hands each to its caller. close() ends it.
class RemoteClient : public Client {
public:
    // The server's refusal of a hello from a library of another version (and the library's of a
    // server's): the configuration in use does not match the installed server.
    static constexpr std::int16_t VERSION_REFUSED = 128;

    // Connects through the server of p_device, starting it (from the library's own folder) when
    // none runs. Throws AdapterError: the server's code for a refused connect, 194 when no server
    // could be reached or started, 128 when the server speaks another version.
    static std::shared_ptr<RemoteClient> create(const DeviceInformation& p_device,
                                                const ProtocolInformation& p_protocol, void* p_windowHandle,
                                                std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing);
    ~RemoteClient() override;

    std::int16_t close() override;
    std::int16_t send(const std::uint8_t* p_message, std::int16_t p_size, std::int16_t p_notify,
                      std::int16_t p_block) override;
    std::int16_t read(std::uint8_t* p_buffer, std::int16_t p_size, std::int16_t p_block) override;
    std::int16_t command(std::int16_t p_number, std::uint8_t* p_data, std::int16_t p_size) override;
    std::int16_t hardwareStatus(bool p_block, Cable::Status& p_status);
    std::int16_t cableVersion(Cable::Version& p_version);
    // The server's report for p_code of this client: detail and text; none when it has nothing more.
    std::optional<std::pair<std::int32_t, std::string>> failureReport(std::int16_t p_code);

    // The file names of the channel of the device on p_port, in p_folder, without their endings: one
    // server a port and configuration file (p_configuration, the file's path), since the server
    // serves the configuration of the library that started it.
    static std::string channelBase(const std::string& p_folder, const std::string& p_configuration,
                                   const std::string& p_port);

private:
    RemoteClient(const DeviceInformation& p_device, const ProtocolInformation& p_protocol, void* p_windowHandle,
                 std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing, platform::LocalStream p_stream);

    // Sends a request and waits for its answer; none when the connection ended first.
    std::optional<local::Message> call(local::Kind p_kind, std::vector<std::int32_t> p_values,
                                       std::vector<std::uint8_t> p_data = {});
    void readAnswers();
    // Ends the connection and the reader; calls still waiting end with 148.
    void hangUp();
    // The code of a call that found the connection gone: 148 once closing, else p_unplugged.
    std::int16_t gone(std::int16_t p_unplugged) const;

    platform::LocalStream m_stream;
    std::mutex m_writeLock;
    mutable std::mutex m_lock;
    std::condition_variable m_answered;
    std::map<std::uint32_t, std::optional<local::Message>> m_pending; // under m_lock
    std::uint32_t m_nextCall = 1;                                     // under m_lock
    bool m_ended = false;                                             // under m_lock
    // Messages the server sent along with a read's answer, for the next reads (LocalMessage.h).
    std::mutex m_readAheadLock;
    std::deque<std::vector<std::uint8_t>> m_readAhead; // under m_readAheadLock
    std::atomic<bool> m_leaving{false};
    std::thread m_reader;
    // Where the reader ends when the library is unloaded under Windows' loader lock (platform/Unload.h).
    platform::ThreadParking m_readerParking;
};

// Whether the cable server holds p_device: it is shared, and this system has local channels.
bool servedElsewhere(const DeviceInformation& p_device);

// Client::create for a device opened here, RemoteClient::create for a shared one (where this system
// has local channels).
std::shared_ptr<Client> createDirectOrShared(const std::shared_ptr<Cable>& p_cable, const ProtocolInformation& p_protocol,
                                             void* p_windowHandle, std::int32_t p_txSize, std::int32_t p_rxSize,
                                             bool p_packetizing);

// The hardware status as the local messages carry it, both ways.
local::Status toLocal(const Cable::Status& p_status);
Cable::Status fromLocal(const local::Status& p_status);

} // namespace velkorrp
