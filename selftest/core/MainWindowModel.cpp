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
