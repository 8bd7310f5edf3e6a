#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selftest {

class AdapterLibrary;

// What the program can say about a connect or a command that failed for a reason other than the
// cable, beyond the words of the lights ("Hardware not responding", "Could not open COM1."): the
// library's own text for its code (RP1210_GetErrorMsg) and what the program finds itself in the
// library's configuration file and at the port.
//
//   128  the configuration could not be used: the file read, and what it lacks
//   134  no device of that id, 136 no such protocol: the devices and protocols the file offers
//   194  the port would not open: the port the file names for the device and the system's reason
//        ("Permission denied", "No such file or directory", "the port is in use")
//   135  the cable is in use in another link mode (by another bus's clients, perhaps of another
//        program sharing the device): the library's text alone
//
// Every other code is the cable's (142: it did not answer) and gets no reason. A library that can
// tell why its last call failed (RP1210_GetLastErrorMsg, which this one does not offer) would add its
// reason here, after its code's text; the program binds no such function.

// Whether p_code names a fault of the configuration or the port, not of the cable.
bool isConfigurationFault(std::int16_t p_code);

// The reasons for p_code from a connect or command on COM<p_comPort>, each one sentence without a
// line end, the library's text first; empty for 0 and for the cable's codes.
std::vector<std::string> failureReasons(const AdapterLibrary& p_adapter, std::int16_t p_code, int p_comPort);

} // namespace selftest
