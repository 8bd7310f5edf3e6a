#include "selftest/core/Texts.h"

namespace selftest::texts {

namespace {
// The one spelling of the port's failure, in the message box and in the report.
std::string portNotOpened(int aComPort) {
    return "Could not open COM" + std::to_string(aComPort) + ".";
}
} // namespace

std::string aboutTitle() {
    return std::string("About ") + PROGRAM_NAME;
}

std::string aboutMenuItem() {
    return std::string("&About ") + PROGRAM_NAME + "...";
}

std::string aboutText() {
    return std::string("\n") + PROGRAM_TITLE + "\n\nVersion 1.0.0.0\n\n" + COPYRIGHT_LINE +
           "\nAll rights reserved.";
}

std::string portFailureMessage(int aComPort) {
    return portNotOpened(aComPort) + "\nPlease check the COM port settings on your PC and try again.";
}

std::string startLine(const std::string& aName) {
    return "Start " + aName + "Test.\n";
}

std::string stopLine(const std::string& aName) {
    return "Stop " + aName + "Test.\n\n";
}

std::string portLine(int aComPort) {
    return "  " + portNotOpened(aComPort) + "\n";
}

std::string connectStatus(const std::string& aName) {
    return aName + ": Connect test.";
}

std::string receiveStatus(const std::string& aName) {
    return aName + ": Receive test.";
}

std::string transmitStatus(const std::string& aName) {
    return aName + ": Transmit test.";
}

} // namespace selftest::texts
