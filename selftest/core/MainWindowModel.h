#pragma once

#include "selftest/core/RunnerView.h"

#include <array>
#include <cstdint>

namespace selftest {

// What the main window shows, decided once for every user interface: which buttons are enabled or
// shown, which picture each light has, which port is chosen. A window keeps one, tells it what happened
// and draws what it answers; it decides none of it itself. User interface thread only; no toolkit.
//
// Button states by stage (Exit, COM1 and COM2 are always enabled):
//
//   stage            Run Test  Cancel Test  Report    Hardware Version  Advanced
//   before any run   enabled   disabled     disabled  enabled           enabled if allowed
//   running          disabled  enabled      disabled  disabled          disabled
//   after a run      enabled   disabled     enabled   enabled           enabled if allowed
//
// Advanced is shown only when allowed (the setting is read once per start). Hardware Version is
// disabled during a run because the version query needs the library's only connection.
class MainWindowModel {
public:
    enum class Stage { BeforeFirstRun, Running, AfterRun };

    struct Buttons {
        bool runTest;
        bool cancelTest;
        bool report;
        bool hardwareVersion;
        bool advancedEnabled;
        bool advancedShown;
        bool operator==(const Buttons&) const = default;
    };

    // The four pictures a light can show.
    enum class LightImage { Grey, Green, Yellow, Red };

    explicit MainWindowModel(bool p_advancedAllowed) : m_advancedAllowed(p_advancedAllowed) {}

    // The buttons of p_stage (the table above).
    static Buttons buttonsFor(Stage p_stage, bool p_advancedAllowed);
    // Success green, no traffic yellow, no hardware red, idle grey.
    static LightImage imageFor(LightState p_state);

    // Run Test was pressed: the window shows a run at once, so that nothing starts a second run or a
    // version query before the runner's own word arrives.
    void runRequested() {
        m_stage = Stage::Running;
        m_runPort = m_comPort;
    }
    // The runner's word (RunnerView::setRunControls). At the end of a run whose port is no longer the
    // chosen one its lights go back to idle (see choosePort); answers whether they did.
    bool setRunActive(bool p_runActive);
    void setLight(BusLight p_light, LightState p_state) { m_lights[index(p_light)] = p_state; }
    // The radio group: true for COM2. The lights belong to the port of the run that lit them:
    // choosing the other port puts them back to idle, so that nothing shown stands under a port it
    // was not tested on; during a run they stay until it ends (setRunActive(false)). Answers whether
    // the lights changed (the window redraws them then).
    bool choosePort(bool p_com2);

    Stage stage() const { return m_stage; }
    Buttons buttons() const { return buttonsFor(m_stage, m_advancedAllowed); }
    LightState light(BusLight p_light) const { return m_lights[index(p_light)]; }
    LightImage lightImage(BusLight p_light) const { return imageFor(light(p_light)); }
    // 1 for COM1, 2 for COM2.
    std::int16_t comPort() const { return m_comPort; }

private:
    static std::size_t index(BusLight p_light) { return static_cast<std::size_t>(p_light); }
    bool clearLightsOfAnotherPort();

    bool m_advancedAllowed;
    Stage m_stage = Stage::BeforeFirstRun;
    std::array<LightState, 3> m_lights{LightState::Idle, LightState::Idle, LightState::Idle};
    std::int16_t m_comPort = 1;
    std::int16_t m_runPort = 1; // the port of the run whose lights are shown
};

} // namespace selftest
