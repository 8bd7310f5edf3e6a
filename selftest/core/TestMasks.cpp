#include "selftest/core/TestMasks.h"

#include "selftest/core/RegistryRoot.h"

namespace selftest {

namespace {
constexpr int ALL_TESTS = 3;

std::string sectionOf(const std::string& aName) {
    return std::string(REGISTRY_PATH) + "\\" + aName;
}
} // namespace

int readTestMask(const std::string& aName) {
    try {
        RegistryRoot registry;
        registry.moveTo(sectionOf(aName).c_str());
        return registry.intValue("TestMask");
    } catch (...) {
        return ALL_TESTS;
    }
}

void readMask(const std::string& aName, int& aReceive, int& aTransmit) {
    const int mask = readTestMask(aName);
    aReceive = mask & 1;
    aTransmit = (mask >> 1) & 1;
}

void writeMask(const std::string& aName, int aReceive, int aTransmit) {
    const int mask = (aReceive != 0 ? 1 : 0) + (aTransmit != 0 ? 2 : 0);
    try {
        RegistryRoot registry;
        registry.moveTo(sectionOf(aName).c_str());
        registry.setIntValue("TestMask", mask);
    } catch (...) {
    }
}

bool allowTestMaskChanges() {
    try {
        RegistryRoot registry;
        registry.moveTo(sectionOf("Main").c_str());
        return registry.intValue("AllowTestMaskChanges") != 0;
    } catch (...) {
        return false;
    }
}

} // namespace selftest
