#pragma once

#include "adapter/client/ClientTable.h"

#include <memory>

namespace velkorrp {

// The configuration the library reads when it is loaded ($VELKORRP_CONFIG_DIR/VelkorRP.ini, else the
// system's), or none, with p_failure saying why. The cable server reads the same.
std::unique_ptr<const VendorInformation> loadConfiguration(ClientTable::FailureReport& p_failure);

// Starts the debug log p_settings ask for, in their file with p_fileSuffix added (the cable server
// keeps its own beside the library's), its first line saying that p_who was loaded.
void startDebugLog(const DebugSettings& p_settings, const std::string& p_fileSuffix, const char* p_who);

// What the library builds when it is loaded and tears down when it is unloaded. The process-wide
// locks are constant-initialised and exist before this; construction then builds the client table
// (reading the configuration) and only then takes the time base; destruction disconnects every
// client still connected.
class LibraryState {
public:
    LibraryState();
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;
    ~LibraryState();

    // The client table, or null when it could not be built (the library then refuses every connect).
    ClientTable* clients() const { return m_clients.get(); }

private:
    std::unique_ptr<ClientTable> m_clients;
};

} // namespace velkorrp
