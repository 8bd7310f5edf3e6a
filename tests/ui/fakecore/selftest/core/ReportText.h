#pragma once
// Test stand-in for the self-test core's report text (the agreed interface only).
#include <string>
namespace selftest {
std::string reportText();
} // namespace selftest
