/*
 * Defines the virtual destructor of the LinkModeControl interface out of line.
 */
#include "adapter/LinkModeControl.h"

namespace velkorrp {

LinkModeControl::~LinkModeControl() = default;

} // namespace velkorrp
