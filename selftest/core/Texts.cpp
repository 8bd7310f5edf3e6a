#include "selftest/core/Texts.h"

namespace selftest::texts {

namespace {
// The one spelling of the port's failure, in the message box and in the report.
std::string portNotOpened(int p_comPort) {
    return "Could not open COM" + std::to_string(p_comPort) + ".";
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

std::string portFailureMessage(int p_comPort) {
    return portNotOpened(p_comPort) + "\nPlease check the COM port settings on your PC and try again.";
}

std::string startLine(const std::string& p_name) {
    return "Start " + p_name + "Test.\n";
}

std::string stopLine(const std::string& p_name) {
    return "Stop " + p_name + "Test.\n\n";
}

std::string portLine(int p_comPort) {
    return "  " + portNotOpened(p_comPort) + "\n";
}

std::string libraryAnswer(int p_code, const std::string& p_text) {
    const std::string answer = "VelkorRP answered " + std::to_string(p_code);
    return p_text.empty() ? answer + "." : answer + ": " + p_text;
}

std::string configurationReason(const std::string& p_path, const std::string& p_problem) {
    return "The configuration " + p_path + " " + p_problem + ".";
}

std::string portReason(int p_comPort, const std::string& p_problem) {
    // The system's words may end their sentence themselves (Windows: "File not found.").
    const bool ended = !p_problem.empty() && p_problem.back() == '.';
    return "COM" + std::to_string(p_comPort) + ": " + p_problem + (ended ? "" : ".");
}

std::string reasonLines(const std::vector<std::string>& p_reasons) {
    std::string lines;
    for (const std::string& reason : p_reasons) {
        lines += "  " + reason + "\n";
    }
    return lines;
}

std::string withReasons(const std::string& p_message, const std::vector<std::string>& p_reasons) {
    std::string text = p_message;
    for (std::size_t i = 0; i < p_reasons.size(); ++i) {
        text += (i == 0 ? "\n\n" : "\n") + p_reasons[i];
    }
    return text;
}

std::string connectStatus(const std::string& p_name) {
    return p_name + ": Connect test.";
}

std::string receiveStatus(const std::string& p_name) {
    return p_name + ": Receive test.";
}

std::string transmitStatus(const std::string& p_name) {
    return p_name + ": Transmit test.";
}

} // namespace selftest::texts
