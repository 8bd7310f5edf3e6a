#include "selftest/core/MainWindowModel.h"

namespace selftest {

MainWindowModel::Buttons MainWindowModel::buttonsFor(Stage p_stage, bool p_advancedAllowed) {
    const bool running = p_stage == Stage::Running;
    return Buttons{
        .runTest = !running,
        .cancelTest = running,
        .report = p_stage == Stage::AfterRun,
        .hardwareVersion = !running,
        .advancedEnabled = p_advancedAllowed && !running,
        .advancedShown = p_advancedAllowed,
    };
}

bool MainWindowModel::choosePort(bool p_com2) {
    m_comPort = p_com2 ? 2 : 1;
    return m_stage != Stage::Running && clearLightsOfAnotherPort();
}

bool MainWindowModel::setRunActive(bool p_runActive) {
    m_stage = p_runActive ? Stage::Running : Stage::AfterRun;
    return !p_runActive && clearLightsOfAnotherPort();
}

bool MainWindowModel::clearLightsOfAnotherPort() {
    const bool lit = m_lights != decltype(m_lights){LightState::Idle, LightState::Idle, LightState::Idle};
    if (m_comPort == m_runPort || !lit) {
        return false;
    }
    m_lights.fill(LightState::Idle);
    return true;
}

MainWindowModel::LightImage MainWindowModel::imageFor(LightState p_state) {
    switch (p_state) {
    case LightState::Success:
        return LightImage::Green;
    case LightState::NoTraffic:
        return LightImage::Yellow;
    case LightState::NoHardware:
        return LightImage::Red;
    case LightState::Idle:
        break;
    }
    return LightImage::Grey;
}

} // namespace selftest
