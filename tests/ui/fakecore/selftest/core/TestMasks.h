#pragma once
// Test stand-in for the self-test core's test mask access (the agreed interface only).
#include <string>
namespace selftest {
void readMask(const std::string& aName, int& aReceive, int& aTransmit);
void writeMask(const std::string& aName, int aReceive, int aTransmit);
bool allowTestMaskChanges();
} // namespace selftest
