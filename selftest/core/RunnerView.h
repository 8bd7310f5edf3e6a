#pragma once

#include <string>
#include <vector>

namespace selftest {

enum class BusLight { Ata, Aldl, J1939 };
enum class LightState { Idle, Success, NoTraffic, NoHardware };

// What the test runner and the bus checks need of the main window. Calls arrive on the runner thread
// and on the library's reader thread; a window carries them out on its own thread, where its
// MainWindowModel says what they make it show.
class RunnerView {
public:
    virtual ~RunnerView() = default;

    virtual void setLight(BusLight p_light, LightState p_state) = 0;
    // Whether a run is active (MainWindowModel::setRunActive).
    virtual void setRunControls(bool p_runActive) = 0;
    virtual void setStatusText(const std::string& p_text) = 0;
    // Shows the port's failure (texts::portFailureMessage) in a message box and returns once the
    // user has closed it.
    virtual void showPortFailure(int p_comPort) = 0;
    // The same with the reasons the program found for it (FailureReasons.h), shown below the message
    // (texts::withReasons). This is what the checks call; a window that does not show reasons leaves
    // it to showPortFailure, the message alone.
    virtual void showPortFailureWithReasons(int p_comPort, const std::vector<std::string>& p_reasons) {
        static_cast<void>(p_reasons);
        showPortFailure(p_comPort);
    }
};

} // namespace selftest
