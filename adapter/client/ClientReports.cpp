// The client table's reports beyond the calls it forwards: why a call failed, the hardware status and
// the cable's version, for the RP1210C exports.

#include "adapter/client/ClientTable.h"

#include "VelkorRP.h"
#include "adapter/client/RemoteClient.h"

#include <utility>

namespace velkorrp {

void ClientTable::setConfigurationFailure(FailureReport p_report) {
    const std::lock_guard<std::mutex> lock(m_failureLock);
    m_configurationFailure = std::move(p_report);
}

void ClientTable::noteConnectFailure(std::int16_t p_code, FailureReport p_failure) {
    const std::lock_guard<std::mutex> lock(m_failureLock);
    if (p_code == ERR_DLL_NOT_INITIALIZED && !isInitialized()) {
        p_failure = m_configurationFailure;
    }
    // A failure the connect could say nothing more about still replaces the one before: the last
    // failed connect is the one reported.
    p_failure.code = p_code;
    m_connectFailure = std::move(p_failure);
}

std::optional<ClientTable::FailureReport> ClientTable::failureReport(std::int16_t p_code,
                                                                     std::int16_t p_clientId) const {
    if (const std::shared_ptr<Client> connected = client(p_clientId)) {
        if (auto* remote = dynamic_cast<RemoteClient*>(connected.get())) {
            std::optional<std::pair<std::int32_t, std::string>> report = remote->failureReport(p_code);
            return report ? std::optional<FailureReport>(FailureReport{p_code, report->first, std::move(report->second)})
                          : std::nullopt;
        }
        const std::uint8_t reason = connected->lastAbortReason();
        if (p_code == ERR_MESSAGE_NOT_SENT && reason != 0) {
            return FailureReport{p_code, reason, {}};
        }
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(m_failureLock);
    if (!m_connectFailure || m_connectFailure->code != p_code ||
        (m_connectFailure->detail < 0 && m_connectFailure->text.empty())) {
        return std::nullopt;
    }
    return m_connectFailure;
}

std::int16_t ClientTable::hardwareStatus(std::int16_t p_clientId, bool p_block, Cable::Status& p_status) {
    const std::shared_ptr<Client> connected = client(p_clientId);
    if (connected == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    if (auto* remote = dynamic_cast<RemoteClient*>(connected.get())) {
        return remote->hardwareStatus(p_block, p_status);
    }
    const std::shared_ptr<Cable>& cable = connected->cable();
    const Cable::Status now = cable != nullptr ? cable->status(Cable::Clock::now()) : Cable::Status{};
    Slot& slot = m_clients[static_cast<std::size_t>(p_clientId)];
    std::optional<Cable::Status> reported;
    {
        const std::lock_guard<std::mutex> guard(slot.lock);
        reported = slot.reported;
    }
    p_status = now;
    if (p_block && cable != nullptr) {
        // The client's close raises the cable's status signal as it leaves the cable.
        p_status = cable->awaitStatusChange(reported.value_or(now), [&] { return connected->closed(); });
    }
    if (connected->closed()) {
        return ERR_CLIENT_DISCONNECTED;
    }
    {
        const std::lock_guard<std::mutex> guard(slot.lock);
        if (slot.client == connected) {
            slot.reported = p_status;
        }
    }
    return 0;
}

std::int16_t ClientTable::cableVersion(std::int16_t p_clientId, Cable::Version& p_version) {
    const std::shared_ptr<Client> connected = client(p_clientId);
    if (connected == nullptr) {
        return ERR_INVALID_CLIENT_ID;
    }
    if (auto* remote = dynamic_cast<RemoteClient*>(connected.get())) {
        return remote->cableVersion(p_version);
    }
    const std::optional<Cable::Version> version =
        connected->cable() != nullptr ? connected->cable()->queryVersion() : std::nullopt;
    if (!version) {
        return connected->closed() ? ERR_CLIENT_DISCONNECTED : ERR_HARDWARE_NOT_RESPONDING;
    }
    p_version = *version;
    return 0;
}

} // namespace velkorrp
