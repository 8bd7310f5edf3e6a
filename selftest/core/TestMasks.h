#pragma once

#include <string>

namespace selftest {

// The test mask of one bus ("ATA", "ALDL", "J1939"): bit 0 the receive test, bit 1 the transmit
// test. 3 when the bus's key or its "TestMask" value cannot be read.
int readTestMask(const std::string& p_name);
// The mask split into two check box states (each 0 or 1).
void readMask(const std::string& p_name, int& p_receive, int& p_transmit);
// Stores 1 for a non-zero p_receive plus 2 for a non-zero p_transmit. A missing key is not created and
// any failure is ignored.
void writeMask(const std::string& p_name, int p_receive, int p_transmit);
// "AllowTestMaskChanges" of the key Main; false when it cannot be read.
bool allowTestMaskChanges();

} // namespace selftest
