#include "adapter/framers/filters/MessageFilter.h"

namespace velkorrp {

MessageFilter::~MessageFilter() = default;

} // namespace velkorrp
