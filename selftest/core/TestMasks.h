#pragma once

#include <string>

namespace selftest {

// The test mask of one bus ("ATA", "ALDL", "J1939"): bit 0 the receive test, bit 1 the transmit
// test. 3 when the bus's key or its "TestMask" value cannot be read.
int readTestMask(const std::string& aName);
// The mask split into two check box states (each 0 or 1).
void readMask(const std::string& aName, int& aReceive, int& aTransmit);
// Stores 1 for a non-zero aReceive plus 2 for a non-zero aTransmit. A missing key is not created and
// any failure is ignored.
void writeMask(const std::string& aName, int aReceive, int aTransmit);
// "AllowTestMaskChanges" of the key Main; false when it cannot be read.
bool allowTestMaskChanges();

} // namespace selftest
