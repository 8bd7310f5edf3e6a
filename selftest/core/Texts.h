#pragma once

#include <string>
#include <vector>

// Every text the self-test shows to its user that the core makes or that more than one window uses:
// message boxes, the lines of the report, the status line, the program's names. Each is written here
// once; the windows of every user interface take them from here.
namespace selftest::texts {

// The program.
inline constexpr const char* PROGRAM_TITLE = "Velkor COM Self Test"; // the main window's caption
inline constexpr const char* PROGRAM_NAME = "VelkorSelfTest";        // message boxes, About
inline constexpr const char* REPORT_TITLE = "Report"; // the report window, the printed document
inline constexpr const char* REPORT_FILE_NAME = "VelkorSelfTest report.txt"; // offered by Save

// The About box: its caption, the item that opens it (from the system menu, or the context menu)
// and its text, "\nVelkor COM Self Test\n\nVersion 1.0.0.0\n\n" and the rights notice.
std::string aboutTitle();
std::string aboutMenuItem();
std::string aboutText();
inline constexpr const char* COPYRIGHT_LINE = "Copyright (C) Tessaly Labs."; // the widest line of it

// Message boxes.
// "Could not open COM<n>.\nPlease check the COM port settings on your PC and try again."
std::string portFailureMessage(int p_comPort);
inline constexpr const char* HARDWARE_NOT_RESPONDING_MESSAGE =
    "The hardware is not responding.\nPlease check the cable connections and try again.";
inline constexpr const char* LIBRARY_MISSING_MESSAGE =
    "Could not find a valid VelkorRP DLL.\nThe application will terminate.\n\n"
    "Please check the installation procedures for the Velkor COM cable.";

// Lines of the report, each ended by a line feed. p_name is the bus label ("ATA").
std::string startLine(const std::string& p_name); // "Start ATATest.\n": no blank before "Test"
std::string stopLine(const std::string& p_name);  // "Stop ATATest.\n\n": an empty line follows
std::string portLine(int p_comPort);              // "  Could not open COM<n>.\n"
inline constexpr const char* CONNECT_PASSED_LINE = "  Connect test was successful.\n";
inline constexpr const char* CONNECT_FAILED_LINE = "  Connect test failed (Hardware not responding).\n";
inline constexpr const char* RECEIVE_PASSED_LINE = "  Receive test was successful.\n";
inline constexpr const char* RECEIVE_FAILED_LINE = "  Receive test failed.\n";
inline constexpr const char* TRANSMIT_PASSED_LINE = "  Transmit test was successful.\n";
inline constexpr const char* TRANSMIT_FAILED_LINE = "  Transmit test failed.\n";
inline constexpr const char* CANCEL_LINE = "The user canceled all test at this point.\n";

// Why a connect or command failed for a reason other than the cable (FailureReasons.h): one
// sentence each, shown as report lines below the connect line ("  " in front, a line feed after) and
// below the text of a message box (texts::withReasons).
// "VelkorRP answered 128: The DLL is not initialized." (p_text from RP1210_GetErrorMsg; when empty,
// "VelkorRP answered 128.")
std::string libraryAnswer(int p_code, const std::string& p_text);
// "The configuration /etc/VelkorRP.ini lacks [DeviceInformation1] DeviceParams."
std::string configurationReason(const std::string& p_path, const std::string& p_problem);
// "COM1: /dev/ttyUSB0: Permission denied."
std::string portReason(int p_comPort, const std::string& p_problem);
inline constexpr const char* PORT_PERMISSION_ADVICE =
    "Serial ports belong to the group dialout: join it (sudo adduser $USER dialout) and log in again.";
// The report lines of p_reasons.
std::string reasonLines(const std::vector<std::string>& p_reasons);
// A message box's text followed by p_reasons, after an empty line; p_message alone when there are none.
std::string withReasons(const std::string& p_message, const std::vector<std::string>& p_reasons);

// The status line while a bus is tested: "ATA: Connect test." and so on.
std::string connectStatus(const std::string& p_name);
std::string receiveStatus(const std::string& p_name);
std::string transmitStatus(const std::string& p_name);

} // namespace selftest::texts
