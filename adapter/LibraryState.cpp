#include "adapter/LibraryState.h"

#include "adapter/LibraryGlobals.h"
#include "platform/Clock.h"

namespace velkorrp {

LibraryState::LibraryState() {
    try {
        m_manager = std::make_unique<DeviceManager>();
    } catch (...) {
        // An exception must not leave a library constructor: it would end the host process.
        m_manager.reset();
    }
    g_timeBase = platform::tickCount();
}

LibraryState::~LibraryState() = default;

} // namespace velkorrp
