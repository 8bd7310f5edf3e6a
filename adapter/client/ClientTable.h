#pragma once

#include "adapter/client/Client.h"
#include "adapter/config/VendorInformation.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace velkorrp {

// The table of connected clients behind the RP1210 exports: validates client ids, forwards each call
// to its client and turns every failure into a result code (the one place that catches, see
// adapter/codes/AdapterError.h). The configuration it serves is read by the library and handed over.
//
// Locking. Each slot holds a shared_ptr to its client behind a small mutex that is held only to copy
// or change the pointer, never across a client call. A call copies the pointer and works on its
// copy, so a disconnect cannot destroy a client that a call is still inside. m_tableLock is held
// only while a connect picks a free slot and checks the device, which it then reserves: the
// handshake, which may wait seconds for a silent cable, runs with no lock held, and a disconnect
// takes no table-wide lock at all. So what one cable does never holds up a call on another.
class ClientTable {
public:
    // Builds a client; Client::create unless a test says otherwise.
    using ClientFactory = std::function<std::unique_ptr<Client>(
        const DeviceInformation&, const ProtocolInformation&, void*, std::int32_t, std::int32_t, bool)>;

    // Client::create on the system's serial ports.
    static ClientFactory systemClients();

    // Serves p_configuration; none (a file that could not be read or lacked a required key) leaves
    // the table uninitialised: it has no slots and every connect answers 128.
    explicit ClientTable(std::unique_ptr<const VendorInformation> p_configuration,
                         ClientFactory p_factory = systemClients());
    ClientTable(const ClientTable&) = delete;
    ClientTable& operator=(const ClientTable&) = delete;
    // Disconnects every client, ignoring every result and failure.
    ~ClientTable();

    // Client id (0 or more) or an error code.
    std::int16_t connect(void* p_windowHandle, std::int16_t p_deviceId, const char* p_protocolName,
                         std::int32_t p_txSize, std::int32_t p_rxSize, std::int16_t p_packetizing);
    // 0 or an error code; the slot is emptied only after a successful close, which has released the
    // port by then.
    std::int16_t disconnect(std::int16_t p_clientId);
    std::int16_t sendMessage(std::int16_t p_clientId, const std::uint8_t* p_message, std::int16_t p_size,
                             std::int16_t p_notify, std::int16_t p_block);
    // Byte count, 0, or an error code negated.
    std::int16_t readMessage(std::int16_t p_clientId, std::uint8_t* p_buffer, std::int16_t p_size,
                             std::int16_t p_block);
    std::int16_t sendCommand(std::int16_t p_command, std::int16_t p_clientId, std::uint8_t* p_data,
                             std::int16_t p_size);

    // False when the configuration could not be read.
    bool isInitialized() const { return m_vendorInformation != nullptr; }
    // The number of slots: one per configured device.
    std::int16_t clientCapacity() const { return m_clientCount; }

private:
    struct Slot {
        mutable std::mutex lock;
        std::shared_ptr<Client> client;
        // Set while a connect for this slot is under way: the slot is taken, its device in use.
        const DeviceInformation* reserved{nullptr};
    };

    // Under m_tableLock: the lowest slot neither connected nor reserved; -1 when none is free.
    std::int16_t findFreeSlot() const;
    bool isDeviceInUse(const DeviceInformation& p_deviceInfo) const;
    // A copy of the client in slot p_clientId, or null for an invalid id or an empty slot: a client
    // id is valid exactly when this is not null.
    std::shared_ptr<Client> client(std::int16_t p_clientId) const;
    bool stillConnected(std::int16_t p_clientId, const Client* p_client) const;
    // Ends a reservation with p_client (null: the connect failed).
    void settleSlot(std::int16_t p_clientId, std::shared_ptr<Client> p_client);
    void setClient(std::int16_t p_clientId, std::shared_ptr<Client> p_client);

    // Translation of a failure inside a forwarding operation into its code (positive).
    std::int16_t failureCode(std::int16_t p_clientId, const Client* p_client) const;

    std::unique_ptr<const VendorInformation> m_vendorInformation;
    std::unique_ptr<Slot[]> m_clients;
    std::int16_t m_clientCount = 0;
    ClientFactory m_factory;
    std::mutex m_tableLock;
};

} // namespace velkorrp
