#include "selftest/core/TestMasks.h"

#include "selftest/core/RegistryRoot.h"

namespace selftest {

namespace {
constexpr int ALL_TESTS = 3;

std::string sectionOf(const std::string& p_name) {
    return std::string(REGISTRY_PATH) + "\\" + p_name;
}
} // namespace

int readTestMask(const std::string& p_name) {
    try {
        RegistryRoot registry;
        registry.moveTo(sectionOf(p_name).c_str());
        return registry.intValue("TestMask");
    } catch (...) {
        return ALL_TESTS;
    }
}

void readMask(const std::string& p_name, int& p_receive, int& p_transmit) {
    const int mask = readTestMask(p_name);
    p_receive = mask & 1;
    p_transmit = (mask >> 1) & 1;
}

void writeMask(const std::string& p_name, int p_receive, int p_transmit) {
    const int mask = (p_receive != 0 ? 1 : 0) + (p_transmit != 0 ? 2 : 0);
    try {
        RegistryRoot registry;
        registry.moveTo(sectionOf(p_name).c_str());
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
