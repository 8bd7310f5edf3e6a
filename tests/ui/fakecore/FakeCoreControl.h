#pragma once
// Controls of the test stand-in for the self-test core, used only until the real core is merged.
#include <map>
#include <string>
namespace selftest::fake {
// Whether Bus::getInstance finds the library.
void setLibraryPresent(bool aPresent);
bool busExists();
// Masks as stored; a missing name reads as 3.
void setStoredMasks(const std::map<std::string, int>& aMasks);
std::map<std::string, int> storedMasks();
void setAllowTestMaskChanges(bool aAllow);
// How long each bus's test takes in the stand-in, in milliseconds.
void setTestDuration(int aMilliseconds);
} // namespace selftest::fake
