#include "adapter/client/ClientTable.h"

#include "VelkorRP.h"
#include "adapter/client/ProtocolName.h"
#include "adapter/client/RemoteClient.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/pipeline/DebugLog.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velkorrp {

namespace {

// Client ids share the result with the error codes, which start at 128: more slots than this would
// hand out ids that a host cannot tell from an error.
constexpr std::int32_t MAX_CLIENTS = ERR_DLL_NOT_INITIALIZED;

// A line of the debug log for a call of p_clientId (-1: none), built only when its level is logged.
template <class Text>
void logCall(std::int32_t p_level, std::int16_t p_clientId, const Text& p_text) noexcept {
    try {
        if (g_debugLog.logs(p_level)) {
            g_debugLog.write(p_clientId < 0 ? std::string("-") : "client " + std::to_string(p_clientId),
                             p_text());
        }
    } catch (...) {
        // The log never fails a call.
    }
}

// Calls that failed are logged from level 1 on, the others at their own level.
std::int32_t levelOf(std::int16_t p_result, std::int32_t p_level) {
    return p_result >= ERR_DLL_NOT_INITIALIZED ? DebugLog::CONNECTIONS : p_level;
}

std::int16_t negated(std::int16_t p_code) {
    return static_cast<std::int16_t>(-p_code);
}

} // namespace

ClientTable::ClientFactory ClientTable::systemClients() {
    return [](const std::shared_ptr<Cable>& p_cable, const ProtocolInformation& p_protocol, void* p_windowHandle,
              std::int32_t p_txSize, std::int32_t p_rxSize, bool p_packetizing) {
        return Client::create(p_cable, p_protocol, p_windowHandle, p_txSize, p_rxSize, p_packetizing);
    };
}

ClientTable::ClientTable(std::unique_ptr<const VendorInformation> p_configuration, ClientFactory p_factory,
                         LineOpener p_opener, bool p_sharedElsewhere)
    : m_vendorInformation(std::move(p_configuration)), m_factory(std::move(p_factory)),
      m_opener(std::move(p_opener)), m_sharedElsewhere(p_sharedElsewhere) {
    if (m_vendorInformation != nullptr) {
        m_clientCount = static_cast<std::int16_t>(MAX_CLIENTS);
    }
    m_clients = std::make_unique<Slot[]>(static_cast<std::size_t>(m_clientCount));
}

ClientTable::~ClientTable() {
    for (std::int16_t id = 0; id < m_clientCount; ++id) {
        try {
            // Not through disconnect: the debug log would get a line for every empty slot.
            closeClient(id);
        } catch (...) {
            // Unloading goes on whatever one client does.
        }
    }
}

std::int16_t ClientTable::connect(void* p_windowHandle, std::int16_t p_deviceId, const char* p_protocolName,
                                   std::int32_t p_txSize, std::int32_t p_rxSize, std::int16_t p_packetizing) {
    FailureReport failure;
    const std::int16_t result =
        tryConnect(p_windowHandle, p_deviceId, p_protocolName, p_txSize, p_rxSize, p_packetizing, failure);
    if (g_debugLog.on()) {
        logCall(DebugLog::CONNECTIONS, result < MAX_CLIENTS ? result : std::int16_t{-1}, [&] {
            std::string line = "RP1210_ClientConnect(device " + std::to_string(p_deviceId) + ", " +
                               quotedText(p_protocolName) + ", tx " + std::to_string(p_txSize) + ", rx " +
                               std::to_string(p_rxSize) + ", packetizing " + std::to_string(p_packetizing) +
                               ") = " + std::to_string(result);
            return failure.text.empty() ? line : line + ": " + failure.text;
        });
    }
    if (result >= MAX_CLIENTS) {
        noteConnectFailure(result, std::move(failure));
    }
    return result;
}

const ProtocolInformation* ClientTable::findProtocol(const char* p_protocolName,
                                                     std::string& p_reason) const {
    const std::optional<ProtocolName> name = splitProtocolName(p_protocolName);
    if (!name) {
        return nullptr;
    }
    // A configured name with a colon in it is found as it is.
    if (const ProtocolInformation* whole = m_vendorInformation->protocol(p_protocolName); whole != nullptr) {
        return whole;
    }
    const ProtocolInformation* protocol = m_vendorInformation->protocol(name->base.c_str());
    if (protocol == nullptr || !name->hasParameters) {
        return protocol;
    }
    const std::optional<ProtocolProfile> profile = protocolProfile(protocol->protocolId());
    const std::int32_t bitRate = profile && profile->makeFramer != nullptr ? profile->bitRate : 0;
    if (std::optional<std::string> failure = parameterFailure(name->parameters, name->base, bitRate)) {
        p_reason = std::move(*failure);
        return nullptr;
    }
    return protocol;
}

std::int16_t ClientTable::tryConnect(void* p_windowHandle, std::int16_t p_deviceId,
                                     const char* p_protocolName, std::int32_t p_txSize, std::int32_t p_rxSize,
                                     std::int16_t p_packetizing, FailureReport& p_failure) {
    if (!isInitialized()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    std::int16_t clientId = -1;
    const ProtocolInformation* protocol = nullptr;
    const DeviceInformation* device = nullptr;
    std::shared_ptr<Cable> cable;
    {
        const std::lock_guard<std::mutex> choosing(m_tableLock);
        clientId = findFreeSlot();
        if (clientId < 0) {
            return ERR_CLIENT_AREA_FULL;
        }
        protocol = findProtocol(p_protocolName, p_failure.text);
        if (protocol == nullptr) {
            return ERR_INVALID_PROTOCOL;
        }
        device = m_vendorInformation->device(p_deviceId);
        if (device == nullptr) {
            return ERR_INVALID_DEVICE;
        }
        // A section the library cannot serve shares with no one; building its client refuses it.
        const std::optional<ProtocolProfile> profile = protocolProfile(protocol->protocolId());
        const bool served = profile && profile->makeFramer != nullptr;
        const std::int32_t linkMode = served ? profile->linkMode : -1;
        const bool exclusive = !served || profile->exclusive;
        CableUse& use = m_cables[device];
        // A device the cable server holds is judged there, over the clients of every process.
        if (!m_sharedElsewhere || !servedElsewhere(*device)) {
            if (use.disallowedBy >= 0) {
                return ERR_CONNECT_NOT_ALLOWED;
            }
            if (use.clients > 0 && (use.linkMode != linkMode || use.exclusive || exclusive)) {
                return ERR_DEVICE_IN_USE;
            }
            if (use.clients >= MAX_CLIENTS_PER_CABLE) {
                return ERR_CLIENT_AREA_FULL;
            }
        }
        if (use.cable == nullptr) {
            use.cable = std::make_shared<Cable>(*device, m_opener);
        }
        ++use.clients;
        use.linkMode = linkMode;
        use.exclusive = exclusive;
        cable = use.cable;
        Slot& slot = m_clients[static_cast<std::size_t>(clientId)];
        const std::lock_guard<std::mutex> guard(slot.lock);
        slot.reserved = true;
        slot.device = device;
    }

    std::shared_ptr<Client> created;
    std::int16_t result = clientId;
    try {
        created = m_factory(cable, *protocol, p_windowHandle, p_txSize, p_rxSize, p_packetizing != 0);
    } catch (const std::bad_alloc&) {
        result = ERR_NOT_ENOUGH_MEMORY;
    } catch (const AdapterError& error) {
        result = error.code;
        p_failure = {error.code, error.detail, error.reason};
    } catch (...) {
        // Anything else goes on to the caller, but the slot is free again first.
        settleSlot(clientId, nullptr);
        throw;
    }
    settleSlot(clientId, std::move(created));
    return result;
}

std::int16_t ClientTable::disconnect(std::int16_t p_clientId) {
    return disconnect(p_clientId, {});
}

std::int16_t ClientTable::disconnect(std::int16_t p_clientId, const std::function<void()>& p_whileClosed) {
    const std::int16_t result = closeClient(p_clientId, p_whileClosed);
    if (g_debugLog.on()) {
        logCall(DebugLog::CONNECTIONS, p_clientId,
                [&] { return "RP1210_ClientDisconnect() = " + std::to_string(result); });
    }
    return result;
}

std::int16_t ClientTable::closeClient(std::int16_t p_clientId, const std::function<void()>& p_whileClosed) {
    const std::shared_ptr<Client> connected = client(p_clientId);
    if (connected == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    std::int16_t closed = 0;
    try {
        closed = connected->close();
    } catch (const std::bad_alloc&) {
        return ERR_FREE_MEMORY;
    } catch (...) {
        return failureCode(p_clientId, connected.get());
    }
    if (closed != 0) {
        return closed;
    }
    if (p_whileClosed) {
        p_whileClosed();
    }
    // Calls still inside the client keep it alive through their own copies; it has left the cable.
    settleSlot(p_clientId, nullptr);
    return 0;
}

std::int16_t ClientTable::sendMessage(std::int16_t p_clientId, const std::uint8_t* p_message,
                                        std::int16_t p_size, std::int16_t p_notify, std::int16_t p_block) {
    const std::int16_t result = forwardSend(p_clientId, p_message, p_size, p_notify, p_block);
    if (g_debugLog.on()) {
        logCall(levelOf(result, DebugLog::SENDS), p_clientId, [&] {
            return "RP1210_SendMessage(" + bytesText(p_message, p_size) + ", notify " +
                   std::to_string(p_notify) + ", block " + std::to_string(p_block) +
                   ") = " + std::to_string(result);
        });
    }
    return result;
}

std::int16_t ClientTable::forwardSend(std::int16_t p_clientId, const std::uint8_t* p_message,
                                      std::int16_t p_size, std::int16_t p_notify, std::int16_t p_block) {
    const std::shared_ptr<Client> connected = client(p_clientId);
    if (connected == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    try {
        return connected->send(p_message, p_size, p_notify, p_block);
    } catch (...) {
        return failureCode(p_clientId, connected.get());
    }
}

std::int16_t ClientTable::readMessage(std::int16_t p_clientId, std::uint8_t* p_buffer, std::int16_t p_size,
                                        std::int16_t p_block) {
    const std::int16_t result = forwardRead(p_clientId, p_buffer, p_size, p_block);
    // Reads that found nothing are not logged: a host that polls would fill the log with them.
    if (g_debugLog.on() && result != 0) {
        logCall(result < 0 ? DebugLog::CONNECTIONS : DebugLog::READS, p_clientId, [&] {
            std::string line = "RP1210_ReadMessage(buffer " + std::to_string(p_size) + ", block " +
                               std::to_string(p_block) + ") = " + std::to_string(result);
            return result < 0 ? line : line + ": " + bytesText(p_buffer, result);
        });
    }
    return result;
}

std::int16_t ClientTable::forwardRead(std::int16_t p_clientId, std::uint8_t* p_buffer, std::int16_t p_size,
                                      std::int16_t p_block) {
    const std::shared_ptr<Client> connected = client(p_clientId);
    if (connected == nullptr) {
        return negated(ERR_INVALID_CLIENT_ID);
    }
    try {
        return connected->read(p_buffer, p_size, p_block);
    } catch (...) {
        return negated(failureCode(p_clientId, connected.get()));
    }
}

std::int16_t ClientTable::sendCommand(std::int16_t p_command, std::int16_t p_clientId, std::uint8_t* p_data,
                                        std::int16_t p_size) {
    if (!g_debugLog.on()) {
        return forwardCommand(p_command, p_clientId, p_data, p_size);
    }
    // The data as given: a command may write its answer into it.
    std::string given;
    try {
        given = bytesText(p_data, p_size);
    } catch (...) {
        // The log never fails a call.
    }
    const std::int16_t result = forwardCommand(p_command, p_clientId, p_data, p_size);
    logCall(levelOf(result, DebugLog::COMMANDS), p_clientId, [&] {
        return "RP1210_SendCommand(" + std::to_string(p_command) + ", " + given +
               ") = " + std::to_string(result);
    });
    return result;
}

std::int16_t ClientTable::forwardCommand(std::int16_t p_command, std::int16_t p_clientId,
                                         std::uint8_t* p_data, std::int16_t p_size) {
    const std::shared_ptr<Client> connected = client(p_clientId);
    if (connected == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    if (auto* remote = dynamic_cast<RemoteClient*>(connected.get())) {
        // The server judges the commands of the whole device, over every host process's clients;
        // a reset it made is this client's disconnect.
        const std::int16_t result = remote->command(p_command, p_data, p_size);
        if (p_command == RP1210_Reset_Device && result == 0) {
            remote->close();
            settleSlot(p_clientId, nullptr);
        }
        return result;
    }
    if (p_command == RP1210_Reset_Device) {
        return resetDevice(p_clientId);
    }
    if (p_command == RP1210_Disallow_Further_Connections) {
        return disallowConnections(p_clientId);
    }
    try {
        return connected->command(p_command, p_data, p_size);
    } catch (...) {
        return failureCode(p_clientId, connected.get());
    }
}

std::int16_t ClientTable::failureCode(std::int16_t p_clientId, const Client* p_client) const {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return ERR_NOT_ENOUGH_MEMORY;
    } catch (const AdapterError& error) {
        return error.code;
    } catch (...) {
        return stillConnected(p_clientId, p_client) ? ERR_PROCESSING_ERROR : ERR_CLIENT_DISCONNECTED;
    }
}

std::int16_t ClientTable::findFreeSlot() const {
    for (std::int16_t id = 0; id < m_clientCount; ++id) {
        const Slot& slot = m_clients[static_cast<std::size_t>(id)];
        const std::lock_guard<std::mutex> guard(slot.lock);
        if (slot.client == nullptr && !slot.reserved) {
            return id;
        }
    }
    return -1;
}

void ClientTable::leaveCable(const DeviceInformation* p_device, std::int16_t p_clientId) {
    const auto found = m_cables.find(p_device);
    if (found == m_cables.end()) {
        return;
    }
    if (found->second.clients > 0) {
        --found->second.clients;
    }
    if (found->second.disallowedBy == p_clientId) {
        found->second.disallowedBy = -1;
    }
}

std::int16_t ClientTable::resetDevice(std::int16_t p_clientId) {
    // RP1210 resets a device only for its only client, and then as that client's disconnect: the
    // cable goes idle and its port is closed; the next connect opens it afresh.
    {
        const std::lock_guard<std::mutex> lock(m_tableLock);
        const Slot& slot = m_clients[static_cast<std::size_t>(p_clientId)];
        const auto found = m_cables.find(slot.device);
        // Clients still connecting count too: the cable would be reset under their handshake.
        if (found != m_cables.end() && found->second.clients > 1) {
            return ERR_MULTIPLE_CLIENTS_CONNECTED;
        }
    }
    return disconnect(p_clientId);
}

std::int16_t ClientTable::disallowConnections(std::int16_t p_clientId) {
    const std::lock_guard<std::mutex> lock(m_tableLock);
    const Slot& slot = m_clients[static_cast<std::size_t>(p_clientId)];
    const auto found = m_cables.find(slot.device);
    if (found == m_cables.end()) {
        return ERR_CLIENT_DISCONNECTED; // left meanwhile
    }
    found->second.disallowedBy = p_clientId;
    return 0;
}

std::shared_ptr<Client> ClientTable::client(std::int16_t p_clientId) const {
    if (p_clientId < 0 || p_clientId >= m_clientCount) {
        return nullptr;
    }
    const Slot& slot = m_clients[static_cast<std::size_t>(p_clientId)];
    const std::lock_guard<std::mutex> guard(slot.lock);
    return slot.client;
}

bool ClientTable::stillConnected(std::int16_t p_clientId, const Client* p_client) const {
    return client(p_clientId).get() == p_client;
}

void ClientTable::settleSlot(std::int16_t p_clientId, std::shared_ptr<Client> p_client) {
    Slot& slot = m_clients[static_cast<std::size_t>(p_clientId)];
    std::shared_ptr<Client> previous;
    {
        const std::lock_guard<std::mutex> choosing(m_tableLock);
        const std::lock_guard<std::mutex> guard(slot.lock);
        slot.reserved = false;
        slot.reported.reset();
        previous = std::exchange(slot.client, p_client);
        if (p_client == nullptr) {
            leaveCable(slot.device, p_clientId);
            slot.device = nullptr;
        }
    }
    // A client whose last reference this was is destroyed here, outside the locks.
}

} // namespace velkorrp
