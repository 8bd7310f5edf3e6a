#pragma once
// Test stand-in for the self-test core's Bus (the agreed interface only).
namespace selftest {
class Bus {
public:
    static Bus& getInstance();
    static void delteInstance();
};
} // namespace selftest
