#pragma once

#include "selftest/core/AdapterLibrary.h"

#include <string>

namespace selftest::win32 {

// The application: the system's controls (the rich edit view of the report among them), the
// AdapterLibrary bound to the adapter library, then the main dialog, shown modally until it closes.
// Answers the program's exit status: 0, 1 when the library cannot be bound (after the start-up message), or 2 when the main
// dialog cannot be created (after a message that says so, with the system's error number).
int InitInstance(const std::string& p_libraryName = AdapterLibrary::DEFAULT_LIBRARY_NAME);

// The message shown when the main dialog cannot be created, with the system's error number.
std::string mainWindowFailureMessage(unsigned long p_systemError);

} // namespace selftest::win32
