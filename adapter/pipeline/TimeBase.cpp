#include "adapter/pipeline/TimeBase.h"

namespace velkorrp {

constinit std::uint32_t g_timeBase = 0;

} // namespace velkorrp
