#include "adapter/client/ClientTable.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"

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

// Newer hosts name the protocol with its rate, "J1939:Baud=Auto": the rate the cable finds itself is
// the only one it runs, so that suffix names the plain protocol; any other text after ':' names none.
constexpr std::string_view AUTOMATIC_RATE = ":Baud=Auto";

// The protocol name without that suffix; none for a name without it.
std::optional<std::string> withoutAutomaticRate(const char* p_name) {
    const std::string_view name(p_name == nullptr ? "" : p_name);
    if (name.size() <= AUTOMATIC_RATE.size() || name.substr(name.size() - AUTOMATIC_RATE.size()) != AUTOMATIC_RATE) {
        return std::nullopt;
    }
    return std::string(name.substr(0, name.size() - AUTOMATIC_RATE.size()));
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
                         LineOpener p_opener)
    : m_vendorInformation(std::move(p_configuration)), m_factory(std::move(p_factory)),
      m_opener(std::move(p_opener)) {
    if (m_vendorInformation != nullptr) {
        m_clientCount = static_cast<std::int16_t>(MAX_CLIENTS);
    }
    m_clients = std::make_unique<Slot[]>(static_cast<std::size_t>(m_clientCount));
}

ClientTable::~ClientTable() {
    for (std::int16_t id = 0; id < m_clientCount; ++id) {
        try {
            disconnect(id);
        } catch (...) {
            // Unloading goes on whatever one client does.
        }
    }
}

std::int16_t ClientTable::connect(void* p_windowHandle, std::int16_t p_deviceId, const char* p_protocolName,
                                   std::int32_t p_txSize, std::int32_t p_rxSize, std::int16_t p_packetizing) {
    FailureReport failure;
    const std::int16_t result =
        connectClient(p_windowHandle, p_deviceId, p_protocolName, p_txSize, p_rxSize, p_packetizing, failure);
    if (result >= ERR_DLL_NOT_INITIALIZED) {
        noteConnectFailure(result, std::move(failure));
    }
    return result;
}

std::int16_t ClientTable::connectClient(void* p_windowHandle, std::int16_t p_deviceId,
                                        const char* p_protocolName, std::int32_t p_txSize,
                                        std::int32_t p_rxSize, std::int16_t p_packetizing,
                                        FailureReport& p_failure) {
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
        protocol = m_vendorInformation->protocol(p_protocolName);
        if (const std::optional<std::string> plain = withoutAutomaticRate(p_protocolName); protocol == nullptr && plain) {
            protocol = m_vendorInformation->protocol(plain->c_str());
        }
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
        if (use.clients > 0 && (use.linkMode != linkMode || use.exclusive || exclusive)) {
            return ERR_DEVICE_IN_USE;
        }
        if (use.clients >= MAX_CLIENTS_PER_CABLE) {
            return ERR_CLIENT_AREA_FULL;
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
    // Calls still inside the client keep it alive through their own copies; it has left the cable.
    settleSlot(p_clientId, nullptr);
    return 0;
}

std::int16_t ClientTable::sendMessage(std::int16_t p_clientId, const std::uint8_t* p_message,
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
    const std::shared_ptr<Client> connected = client(p_clientId);
    if (connected == nullptr) {
        return ERR_INVALID_CLIENT_ID;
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

void ClientTable::leaveCable(const DeviceInformation* p_device) {
    const auto found = m_cables.find(p_device);
    if (found != m_cables.end() && found->second.clients > 0) {
        --found->second.clients;
    }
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
            leaveCable(slot.device);
            slot.device = nullptr;
        }
    }
    // A client whose last reference this was is destroyed here, outside the locks.
}

} // namespace velkorrp
