#include "adapter/api/Library.h"

#include "adapter/config/IniValues.h"
#include "adapter/config/VendorInformation.h"
#include "adapter/pipeline/TimeBase.h"
#include "platform/Clock.h"
#include "platform/Unload.h"

namespace velkorrp {

LibraryState::LibraryState() {
    try {
        const platform::IniFile file = platform::IniFile::load(platform::IniFile::configurationPath(INI_FILE_NAME));
        m_clients = std::make_unique<ClientTable>(VendorInformation::read(file));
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
