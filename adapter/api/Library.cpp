#include "adapter/api/Library.h"

#include "adapter/api/Version.h"
#include "adapter/config/IniValues.h"
#include "adapter/config/VendorInformation.h"
#include "adapter/pipeline/DebugLog.h"
#include "adapter/pipeline/TimeBase.h"
#include "platform/Clock.h"
#include "platform/Unload.h"

namespace velkorrp {

namespace {

// The most DebugFileSize may ask for, in kilobytes: 1 GiB.
constexpr std::int32_t MAX_DEBUG_FILE_KB = 1024 * 1024;

void startDebugLog(const DebugSettings& p_settings) {
    if (p_settings.level <= 0 || p_settings.file.empty() || p_settings.fileSizeKb <= 0) {
        return;
    }
    const std::int32_t kilobytes =
        p_settings.fileSizeKb < MAX_DEBUG_FILE_KB ? p_settings.fileSizeKb : MAX_DEBUG_FILE_KB;
    if (g_debugLog.start(p_settings.level, p_settings.file, p_settings.mode == 1,
                         static_cast<std::uint64_t>(kilobytes) * 1024u)) {
        g_debugLog.write("-", "the library was loaded, version " VELKORRP_VERSION ", debug level " +
                                  std::to_string(p_settings.level));
    }
}

} // namespace

LibraryState::LibraryState() {
    try {
        const platform::IniFile file = platform::IniFile::load(platform::IniFile::configurationPath(INI_FILE_NAME));
        std::unique_ptr<const VendorInformation> configuration = VendorInformation::read(file);
        if (configuration != nullptr) {
            startDebugLog(configuration->debug());
        }
        m_clients = std::make_unique<ClientTable>(std::move(configuration));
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
