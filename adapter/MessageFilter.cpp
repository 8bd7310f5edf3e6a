#include "adapter/MessageFilter.h"

namespace velkorrp {

MessageFilter::~MessageFilter() = default;

} // namespace velkorrp
