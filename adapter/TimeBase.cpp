#include "adapter/TimeBase.h"

namespace velkorrp {

std::uint32_t g_timeBase = 0;

} // namespace velkorrp
