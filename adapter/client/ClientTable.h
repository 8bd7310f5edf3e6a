#pragma once

#include "adapter/client/Client.h"
#include "adapter/config/VendorInformation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velkorrp {

// The table of connected clients behind the RP1210 exports: validates client ids, forwards each call
// to its client and turns every failure into a result code (the one place that catches, see
// adapter/codes/AdapterError.h). The configuration it serves is read by the library and handed over.
// Each call leaves its line in the debug log (adapter/pipeline/DebugLog.h) when that is on.
//
// Clients and cables. Client ids are unique in the process, lowest free first, below 128 (the first
// error code). Each configured device has one cable, shared by up to MAX_CLIENTS_PER_CABLE clients
// whose protocols run the cable in the same link mode; a protocol that switches the cable's mode
// shares it with no one. A connect that needs another mode while the cable is in use answers 135;
// the 17th client of a cable 131.
//
// Locking. Each slot holds a shared_ptr to its client behind a small mutex that is held only to copy
// or change the pointer, never across a client call. A call copies the pointer and works on its
// copy, so a disconnect cannot destroy a client that a call is still inside. m_tableLock is held
// only while a connect picks a free slot and checks and reserves its place on the cable, and while a
// disconnect gives that place back: the handshake, which may wait seconds for a silent cable, runs
// with no table lock held (the cable's own lock serialises the connects to one cable). So what one
// cable does never holds up a call on another.
class ClientTable {
public:
    static constexpr std::int16_t MAX_CLIENTS_PER_CABLE = 16;

    // Builds a client on a cable; Client::create unless a test says otherwise.
    using ClientFactory = std::function<std::shared_ptr<Client>(const std::shared_ptr<Cable>&, const ProtocolInformation&,
                                                                void*, std::int32_t, std::int32_t, bool)>;

    // Client::create.
    static ClientFactory systemClients();

    // Serves p_configuration; none (a file that could not be read or lacked a required key) leaves
    // the table uninitialised: it has no slots and every connect answers 128. p_opener opens the
    // cables' ports.
    // p_sharedElsewhere: p_factory makes the clients of shared devices in the cable server
    // (createDirectOrShared), which judges the rules of a device's connects (131, 135, 149) over
    // every process; this table then judges them only for the devices it opens itself.
    explicit ClientTable(std::unique_ptr<const VendorInformation> p_configuration,
                         ClientFactory p_factory = systemClients(), LineOpener p_opener = openSystemLine,
                         bool p_sharedElsewhere = false);
    ClientTable(const ClientTable&) = delete;
    ClientTable& operator=(const ClientTable&) = delete;
    // Disconnects every client, ignoring every result and failure.
    ~ClientTable();

    // Client id (0 or more) or an error code.
    std::int16_t connect(void* p_windowHandle, std::int16_t p_deviceId, const char* p_protocolName,
                         std::int32_t p_txSize, std::int32_t p_rxSize, std::int16_t p_packetizing);
    // 0 or an error code; the slot is emptied only after a successful close, which has left the
    // cable by then (and closed its port, when it was the cable's last client).
    std::int16_t disconnect(std::int16_t p_clientId);
    // The same, with p_whileClosed run once the client is closed (every call inside it ends with
    // 148, and so does every call that finds it from now on) and before its id is free again: the
    // cable server joins the threads of the connection's calls there, so that none of them can reach
    // a client that took the id next.
    std::int16_t disconnect(std::int16_t p_clientId, const std::function<void()>& p_whileClosed);
    std::int16_t sendMessage(std::int16_t p_clientId, const std::uint8_t* p_message, std::int16_t p_size,
                             std::int16_t p_notify, std::int16_t p_block);
    // Byte count, 0, or an error code negated.
    std::int16_t readMessage(std::int16_t p_clientId, std::uint8_t* p_buffer, std::int16_t p_size,
                             std::int16_t p_block);
    // Commands 0 (reset: the device's only client disconnects; 156 beside others) and 29 (no further
    // connects to the device, 149, until this client leaves) are the table's; the others the client's.
    std::int16_t sendCommand(std::int16_t p_command, std::int16_t p_clientId, std::uint8_t* p_data,
                             std::int16_t p_size);

    // What a host can be told of a failure beyond its code's own text (RP1210_GetLastErrorMsg): a
    // number that says why (-1: none) and a sentence (empty: the code's text says it all), such as
    // what the cable has when a protocol name asked for another rate or channel.
    struct FailureReport {
        std::int16_t code{0};
        std::int32_t detail{-1};
        std::string text;
    };
    // Why the configuration could not be used; connects that answer 128 report it.
    void setConfigurationFailure(FailureReport p_report);
    // What is known of p_code for p_clientId. A connected client's own: for 159 the abort reason of
    // its last failed transport (detail, no text). For any id that is not connected, the last failed
    // connect of the process, when it answered p_code (a failed connect has no client id). None when
    // there is nothing more.
    std::optional<FailureReport> failureReport(std::int16_t p_code, std::int16_t p_clientId) const;

    // The status of p_clientId's cable into p_status: at once, or with p_block once it differs from
    // the status this client was last given (at its first call, from the status then), so that no
    // change between two calls is missed. 0; 129 for an id that is not connected; 148 when the
    // client disconnects meanwhile (a wait ends then at once).
    std::int16_t hardwareStatus(std::int16_t p_clientId, bool p_block, Cable::Status& p_status);
    // The version report of p_clientId's cable: 0; 129; 142 when the cable does not answer; 148.
    std::int16_t cableVersion(std::int16_t p_clientId, Cable::Version& p_version);

    // False when the configuration could not be read.
    bool isInitialized() const { return m_vendorInformation != nullptr; }
    // The number of client ids: 128, or none without a configuration.
    std::int16_t clientCapacity() const { return m_clientCount; }

private:
    struct Slot {
        mutable std::mutex lock;
        std::shared_ptr<Client> client;
        // Set while a connect for this slot is under way: the slot is taken.
        bool reserved{false};
        // The cable the slot's client holds a place on.
        const DeviceInformation* device{nullptr};
        // The hardware status the slot's client was last given.
        std::optional<Cable::Status> reported;
    };
    // Under m_tableLock: who uses a device's cable.
    struct CableUse {
        std::shared_ptr<Cable> cable;
        std::int16_t clients{0}; // connected and connecting
        std::int32_t linkMode{0};
        bool exclusive{false};
        std::int16_t disallowedBy{-1}; // the client whose command 29 refuses further connects; -1 none
    };

    // The calls themselves; the public operations add their lines to the debug log.
    std::int16_t closeClient(std::int16_t p_clientId, const std::function<void()>& p_whileClosed = {});
    std::int16_t forwardSend(std::int16_t p_clientId, const std::uint8_t* p_message, std::int16_t p_size,
                             std::int16_t p_notify, std::int16_t p_block);
    std::int16_t forwardRead(std::int16_t p_clientId, std::uint8_t* p_buffer, std::int16_t p_size,
                             std::int16_t p_block);
    std::int16_t forwardCommand(std::int16_t p_command, std::int16_t p_clientId, std::uint8_t* p_data,
                                std::int16_t p_size);
    std::int16_t tryConnect(void* p_windowHandle, std::int16_t p_deviceId, const char* p_protocolName,
                            std::int32_t p_txSize, std::int32_t p_rxSize, std::int16_t p_packetizing,
                            FailureReport& p_failure);
    // The protocol p_protocolName names, with or without parameters; null when none, or when its
    // parameters ask for what the cable does not have (p_reason then says what it has).
    const ProtocolInformation* findProtocol(const char* p_protocolName, std::string& p_reason) const;
    void noteConnectFailure(std::int16_t p_code, FailureReport p_failure);
    // Under m_tableLock: the lowest slot neither connected nor reserved; -1 when none is free.
    std::int16_t findFreeSlot() const;
    // Under m_tableLock: client p_clientId gives up its place on p_device's cable.
    void leaveCable(const DeviceInformation* p_device, std::int16_t p_clientId);
    std::int16_t resetDevice(std::int16_t p_clientId);
    std::int16_t disallowConnections(std::int16_t p_clientId);
    // A copy of the client in slot p_clientId, or null for an invalid id or an empty slot: a client
    // id is valid exactly when this is not null.
    std::shared_ptr<Client> client(std::int16_t p_clientId) const;
    bool stillConnected(std::int16_t p_clientId, const Client* p_client) const;
    // Ends a reservation with p_client (null: the connect failed, and the place on the cable is free).
    void settleSlot(std::int16_t p_clientId, std::shared_ptr<Client> p_client);

    // Translation of a failure inside a forwarding operation into its code (positive).
    std::int16_t failureCode(std::int16_t p_clientId, const Client* p_client) const;

    std::unique_ptr<const VendorInformation> m_vendorInformation;
    std::unique_ptr<Slot[]> m_clients;
    std::int16_t m_clientCount = 0;
    ClientFactory m_factory;
    LineOpener m_opener;
    const bool m_sharedElsewhere;
    std::mutex m_tableLock;
    std::map<const DeviceInformation*, CableUse> m_cables;
    // A leaf lock: nothing else is taken while it is held.
    mutable std::mutex m_failureLock;
    FailureReport m_configurationFailure;          // under m_failureLock
    std::optional<FailureReport> m_connectFailure; // under m_failureLock: the last failed connect's
};

} // namespace velkorrp
