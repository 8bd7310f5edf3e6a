/*
 * Hands out client ids and routes each client's calls to its device. The configuration sets the
 * number of slots, and a client id is the index of a slot. connect and disconnect run one at a
 * time under m_connectLock; sends, reads and commands take only a brief slot lock to copy the
 * shared pointer, then work on that copy. Exceptions from the device are turned into result codes
 * here, negated for reads.
 */
#include "adapter/DeviceManager.h"

#include "VelkorRP.h"
#include "adapter/IniValues.h"
#include "errors/InvalidParameter.h"

#include <new>
#include <utility>

namespace velkorrp {

namespace {

// Client ids share the result with the error codes, which start at 128: more slots than this would
// hand out ids that a host cannot tell from an error.
constexpr std::int32_t MAX_CLIENTS = ERR_DLL_NOT_INITIALIZED;

std::unique_ptr<VendorInformation> readConfiguration(const platform::IniFile& p_file) {
    try {
        return std::make_unique<VendorInformation>(p_file);
    } catch (...) {
        // Nobody can be told while the library loads; the manager refuses every connect instead.
        return nullptr;
    }
}

std::int16_t code(const Exception& p_error) {
    return static_cast<std::int16_t>(p_error.errorCode());
}

std::int16_t negated(std::int16_t p_code) {
    // readMessage returns a byte count on success, so its errors must be negative to be told
    // apart: 148 is returned as -148.
    return static_cast<std::int16_t>(-p_code);
}

} // namespace

DeviceManager::DeviceManager()
    : DeviceManager(platform::IniFile::load(platform::IniFile::configurationPath(INI_FILE_NAME))) {}

DeviceManager::DeviceManager(const platform::IniFile& p_file, DeviceFactory p_factory)
    : m_vendorInformation(readConfiguration(p_file)), m_factory(std::move(p_factory)) {
    if (m_vendorInformation != nullptr) {
        const std::int32_t count = m_vendorInformation->deviceCount();
        // One slot per configured device is enough, because connect refuses a device that is
        // already in use. With the cap at 128, the ids run from 0 to 127.
        m_clientCount = static_cast<std::int16_t>(count < MAX_CLIENTS ? count : MAX_CLIENTS);
    }
    m_clients = std::make_unique<Slot[]>(static_cast<std::size_t>(m_clientCount));
}

DeviceManager::~DeviceManager() {
    for (std::int16_t id = 0; id < m_clientCount; ++id) {
        try {
            // An empty slot merely returns ERR_INVALID_CLIENT_ID, so every id can be tried.
            disconnect(id);
        } catch (...) {
            // Unloading goes on whatever one client does.
        }
    }
}

std::int16_t DeviceManager::connect(void* p_windowHandle, std::int16_t p_deviceId, const char* p_protocolName,
                                    std::int32_t p_txSize, std::int32_t p_rxSize,
                                    std::int16_t p_packetizing) {
    if (!isInitialized()) {
        return ERR_DLL_NOT_INITIALIZED;
    }
    // Held to the end, including the factory's work, so that two connects cannot choose the same
    // slot or the same device between the checks and setClient.
    const std::lock_guard<std::mutex> serialised(m_connectLock);

    std::int16_t clientId = 0;
    try {
        // The order of the checks decides which error is reported when several apply: a full
        // client area comes before a bad protocol, and that before a bad device.
        clientId = findFreeClient();
    } catch (const Exception&) {
        return ERR_CLIENT_AREA_FULL;
    }
    const ProtocolInformation* protocol = nullptr;
    try {
        protocol = &m_vendorInformation->protocol(p_protocolName);
    } catch (const InvalidParameter&) {
        return ERR_INVALID_PROTOCOL;
    }
    const DeviceInformation* device = nullptr;
    try {
        device = &m_vendorInformation->device(p_deviceId);
    } catch (const InvalidParameter&) {
        return ERR_INVALID_DEVICE;
    }
    if (isDeviceInUse(*device)) {
        return ERR_DEVICE_IN_USE;
    }

    std::unique_ptr<Device> created;
    try {
        created = m_factory(*device, *protocol, p_windowHandle, p_txSize, p_rxSize, p_packetizing != 0);
    } catch (const std::bad_alloc&) {
        return ERR_NOT_ENOUGH_MEMORY;
    } catch (const Exception& error) {
        return code(error);
    }
    try {
        // On failure this leaves the device with `created`, so it can still be closed.
        std::shared_ptr<Device> shared(std::move(created));
        setClient(clientId, std::move(shared));
    } catch (const std::bad_alloc&) {
        try {
            created->close();
        } catch (...) {
            // Closing a device nobody saw; its own destructor finishes the job.
        }
        return ERR_NOT_ENOUGH_MEMORY;
    }
    // Success is the id itself, which may be 0; the slot limit keeps it below the error codes.
    return clientId;
}

std::int16_t DeviceManager::disconnect(std::int16_t p_clientId) {
    const std::lock_guard<std::mutex> serialised(m_connectLock);
    const std::shared_ptr<Device> device = client(p_clientId);
    if (device == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    try {
        // This returns only after the reads and sends inside the device have left. The slot is
        // cleared afterwards, so until then the device still counts as in use; if close throws,
        // the slot is left as it was.
        device->close();
    } catch (const std::bad_alloc&) {
        return ERR_FREE_MEMORY;
    } catch (const Exception& error) {
        return code(error);
    }
    // Calls still inside the device keep it alive through their own copies.
    setClient(p_clientId, nullptr);
    return 0;
}

std::int16_t DeviceManager::sendMessage(std::int16_t p_clientId, const std::uint8_t* p_message,
                                        std::int16_t p_size, std::int16_t p_notify, std::int16_t p_block) {
    // The copy keeps the device alive for the whole call even if the slot is cleared meanwhile.
    // m_connectLock is not taken, since a send blocked under it would keep disconnect from
    // reaching close, which is what wakes that send.
    const std::shared_ptr<Device> device = client(p_clientId);
    if (device == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    try {
        return device->send(p_message, p_size, p_notify, p_block);
    } catch (...) {
        return failureCode(p_clientId, device.get());
    }
}

std::int16_t DeviceManager::readMessage(std::int16_t p_clientId, std::uint8_t* p_buffer, std::int16_t p_size,
                                        std::int16_t p_block) {
    const std::shared_ptr<Device> device = client(p_clientId);
    if (device == nullptr) {
        return negated(ERR_INVALID_CLIENT_ID);
    }
    try {
        return device->read(p_buffer, p_size, p_block);
    } catch (...) {
        return negated(failureCode(p_clientId, device.get()));
    }
}

std::int16_t DeviceManager::sendCommand(std::int16_t p_command, std::int16_t p_clientId, std::uint8_t* p_data,
                                        std::int16_t p_size) {
    const std::shared_ptr<Device> device = client(p_clientId);
    if (device == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    try {
        return device->command(p_command, p_data, p_size);
    } catch (...) {
        return failureCode(p_clientId, device.get());
    }
}

std::int16_t DeviceManager::failureCode(std::int16_t p_clientId, const Device* p_device) const {
    try {
        // Rethrows the exception being handled, so this method may be called only from inside a
        // catch block; anywhere else the program would terminate.
        throw;
    } catch (const std::bad_alloc&) {
        return ERR_NOT_ENOUGH_MEMORY;
    } catch (const Exception& error) {
        return code(error);
    } catch (...) {
        // An unknown exception counts as a disconnect when the slot no longer holds the device the
        // call began with.
        return stillConnected(p_clientId, p_device) ? ERR_PROCESSING_ERROR : ERR_CLIENT_DISCONNECTED;
    }
}

// Picks the lowest free id: with 0 and 2 taken, the result is 1. With no slots at all it throws,
// just as when all are taken.
std::int16_t DeviceManager::findFreeClient() const {
    for (std::int16_t id = 0; id < m_clientCount; ++id) {
        if (client(id) == nullptr) {
            return id;
        }
    }
    throw Exception(__FILE__, __LINE__, "The client area id full.", ERR_CLIENT_AREA_FULL);
}

bool DeviceManager::isDeviceInUse(const DeviceInformation& p_deviceInfo) const {
    for (std::int16_t id = 0; id < m_clientCount; ++id) {
        const std::shared_ptr<Device> device = client(id);
        // A device matches by the address of its configuration entry, not by comparing contents.
        if (device != nullptr && device->isDevice(p_deviceInfo)) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<Device> DeviceManager::client(std::int16_t p_clientId) const {
    // An id outside the range and an empty slot both give null, so callers need a single test.
    if (p_clientId < 0 || p_clientId >= m_clientCount) {
        return nullptr;
    }
    const Slot& slot = m_clients[static_cast<std::size_t>(p_clientId)];
    const std::lock_guard<std::mutex> guard(slot.lock);
    return slot.device;
}

bool DeviceManager::stillConnected(std::int16_t p_clientId, const Device* p_device) const {
    // Comparing the pointer also catches an id that has since been given to a new client. The
    // caller still holds its own reference, so a new device cannot have the same address.
    return client(p_clientId).get() == p_device;
}

void DeviceManager::setClient(std::int16_t p_clientId, std::shared_ptr<Device> p_device) {
    // The id is not checked here; callers pass one that findFreeClient or client has already
    // confirmed.
    Slot& slot = m_clients[static_cast<std::size_t>(p_clientId)];
    // Declared outside the locked block so that it is released after the lock; otherwise anyone
    // asking for this client would have to wait for the device's destructor.
    std::shared_ptr<Device> previous;
    {
        const std::lock_guard<std::mutex> guard(slot.lock);
        previous = std::exchange(slot.device, std::move(p_device));
    }
    // A device whose last reference this was is destroyed here, outside the slot lock.
}

} // namespace velkorrp
