#include "adapter/api/Library.h"

#include "VelkorRP.h"
#include "adapter/api/Version.h"
#include "adapter/client/RemoteClient.h"
#include "adapter/codes/AdapterError.h"
#include "adapter/config/IniValues.h"
#include "adapter/config/VendorInformation.h"
#include "adapter/pipeline/DebugLog.h"
#include "adapter/pipeline/TimeBase.h"
#include "platform/Clock.h"
#include "platform/Unload.h"

#include <algorithm>
#include <string>

namespace velkorrp {

namespace {

// The most DebugFileSize may ask for, in kilobytes: 1 GiB.
constexpr std::int32_t MAX_DEBUG_FILE_KB = 1024 * 1024;

} // namespace

void startDebugLog(const DebugSettings& p_settings, const std::string& p_fileSuffix, const char* p_who) {
    if (p_settings.level <= 0 || p_settings.file.empty() || p_settings.fileSizeKb <= 0) {
        return;
    }
    const std::int32_t kilobytes =
        p_settings.fileSizeKb < MAX_DEBUG_FILE_KB ? p_settings.fileSizeKb : MAX_DEBUG_FILE_KB;
    if (g_debugLog.start(p_settings.level, p_settings.file + p_fileSuffix, p_settings.mode == 1,
                         static_cast<std::uint64_t>(kilobytes) * 1024u)) {
        g_debugLog.write("-", std::string(p_who) + " was loaded, version " VELKORRP_VERSION ", debug level " +
                                  std::to_string(p_settings.level));
    }
}

namespace {

// RP1210 hosts give the last error's text 80 bytes: a long path is shortened at its front, so that
// the file's name and what is wrong with it stay.
constexpr std::size_t DESCRIPTION_LENGTH = 79;

std::string aboutFile(const std::string& p_path, const std::string& p_what) {
    const std::string tail = p_what;
    if (p_path.size() + tail.size() <= DESCRIPTION_LENGTH) {
        return p_path + tail;
    }
    const std::size_t room = DESCRIPTION_LENGTH > tail.size() + 3 ? DESCRIPTION_LENGTH - tail.size() - 3 : 0;
    return "..." + p_path.substr(p_path.size() - std::min(room, p_path.size())) + tail;
}

// The configuration of p_file, or none; p_failure then says why, for RP1210_GetLastErrorMsg.
std::unique_ptr<const VendorInformation> readConfiguration(const std::string& p_path,
                                                           const platform::IniFile& p_file,
                                                           ClientTable::FailureReport& p_failure) {
    if (!p_file.isLoaded()) {
        p_failure = {ERR_DLL_NOT_INITIALIZED, UNREADABLE_FILE, aboutFile(p_path, " could not be read.")};
        return nullptr;
    }
    try {
        return std::make_unique<const VendorInformation>(p_file);
    } catch (const AdapterError& error) {
        p_failure = {error.code, error.detail, aboutFile(p_path, ": " + error.reason + ".")};
    } catch (...) {
        p_failure = {ERR_DLL_NOT_INITIALIZED, -1, {}};
    }
    return nullptr;
}

} // namespace

std::unique_ptr<const VendorInformation> loadConfiguration(ClientTable::FailureReport& p_failure) {
    const std::string path = platform::IniFile::configurationPath(INI_FILE_NAME);
    const platform::IniFile file = platform::IniFile::load(path);
    return readConfiguration(path, file, p_failure);
}

LibraryState::LibraryState() {
    try {
        ClientTable::FailureReport failure;
        std::unique_ptr<const VendorInformation> configuration = loadConfiguration(failure);
        const bool usable = configuration != nullptr;
        if (usable) {
            startDebugLog(configuration->debug(), "", "the library");
        }
        m_clients = std::make_unique<ClientTable>(std::move(configuration), createDirectOrShared, openSystemLine, true);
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
        // The same holds for the log's lock; the system closes its file.
        static_cast<void>(m_clients.release());
        return;
    }
    m_clients.reset();
    g_debugLog.stop();
}

} // namespace velkorrp
