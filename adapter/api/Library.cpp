#include "adapter/api/Library.h"

#include "adapter/client/TimeBase.h"
#include "platform/Clock.h"

namespace velkorrp {

LibraryState::LibraryState() {
    try {
        m_clients = std::make_unique<ClientTable>();
    } catch (...) {
        // An exception must not leave a library constructor: it would end the host process.
        m_clients.reset();
    }
    g_timeBase = platform::tickCount();
}

LibraryState::~LibraryState() = default;

} // namespace velkorrp
