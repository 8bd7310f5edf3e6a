#include "adapter/api/Library.h"

#include "VelkorRP.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/config/IniValues.h"
#include "adapter/config/VendorInformation.h"
#include "adapter/pipeline/TimeBase.h"
#include "platform/Clock.h"
#include "platform/Unload.h"

namespace velkorrp {

namespace {

// The configuration of p_file, or none; p_failure then says why, for RP1210_GetLastErrorMsg.
std::unique_ptr<const VendorInformation> readConfiguration(const std::string& p_path, const platform::IniFile& p_file,
                                                           ClientTable::FailureReport& p_failure) {
    if (!p_file.isLoaded()) {
        p_failure = {ERR_DLL_NOT_INITIALIZED, UNREADABLE_FILE, p_path + " could not be read."};
        return nullptr;
    }
    try {
        return std::make_unique<const VendorInformation>(p_file);
    } catch (const AdapterError& error) {
        p_failure = {error.code, error.detail, p_path + ": " + error.reason + "."};
    } catch (...) {
        p_failure = {ERR_DLL_NOT_INITIALIZED, -1, {}};
    }
    return nullptr;
}

} // namespace

LibraryState::LibraryState() {
    try {
        const std::string path = platform::IniFile::configurationPath(INI_FILE_NAME);
        const platform::IniFile file = platform::IniFile::load(path);
        ClientTable::FailureReport failure;
        std::unique_ptr<const VendorInformation> configuration = readConfiguration(path, file, failure);
        const bool usable = configuration != nullptr;
        m_clients = std::make_unique<ClientTable>(std::move(configuration));
        if (!usable) {
            m_clients->setConfigurationFailure(std::move(failure));
        }
    } catch (...) {
        // An exception must not leave a library constructor: it would end the host process.
        m_clients.reset();
    }
    g_timeBase = platform::tickCount();
}

LibraryState::~LibraryState() {
    // When the process ends the system has stopped the clients' threads already: nothing can be
    // closed any more, and waiting for those threads would wait for ever.
    if (platform::processEnding()) {
        static_cast<void>(m_clients.release());
    }
}

} // namespace velkorrp
