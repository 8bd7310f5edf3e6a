#pragma once
// Test stand-in for the self-test core: the report text of Test.h (the agreed interface only).
#include <string>
namespace selftest {
std::string reportText();
} // namespace selftest
