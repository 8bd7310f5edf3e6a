#pragma once

// The tools name the platform's interruption as their own.
#include "platform/Interruption.h"

namespace rphost {
using platform::Interruption;
} // namespace rphost
