#pragma once
// What a window test arranges below the dialogs: the real self-test core with a settings folder of
// the test's own, on either the stand-in adapter library scripted as a cable (ui_tests) or the real
// libVelkorRP.so with the simulated cable (ui_e2e_tests, built with VELKOR_UI_CABLE).

#include <map>
#include <string>

namespace selftest::test {

struct CoreSetup {
    // Once per test process: the settings folder, the cable and the adapter configuration.
    static void prepare();
    static void cleanUp();

    // The adapter library an AdapterLibrary is made with: the one of this test process, or one that is
    // absent.
    static std::string libraryName(bool p_present = true);
    // Called once an AdapterLibrary has loaded the library.
    static void busCreated();
    // Called when a test selects COM<p_comPort>: COM1 has the cable, COM2 cannot be opened.
    static void portSelected(int p_comPort);
    // true: COM1's cable carries no bus traffic, so a run waits in the receive test until it is
    // cancelled or times out; false: a cable whose three buses answer.
    static void quietCable(bool p_quiet);
    // false: the cable leaves the version request unanswered.
    static void versionAnswered(bool p_answered);

    // Writes Main/AllowTestMaskChanges as 1, or removes it (missing reads as 0).
    static void allowTestMaskChanges(bool p_allow);
    // The stored test masks: the buses named get their value, the others none.
    static void masks(const std::map<std::string, int>& p_masks);
    static std::map<std::string, int> masks();
    // Whether the adapter library is loaded in the process (an AdapterLibrary holds it loaded).
    static bool libraryLoaded();
};

} // namespace selftest::test
