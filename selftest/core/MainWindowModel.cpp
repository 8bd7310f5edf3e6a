#include "selftest/core/MainWindowModel.h"

namespace selftest {

MainWindowModel::Buttons MainWindowModel::buttonsFor(Stage aStage, bool aAdvancedAllowed) {
    const bool running = aStage == Stage::Running;
    return Buttons{
        .runTest = !running,
        .cancelTest = running,
        .report = aStage == Stage::AfterRun,
        .hardwareVersion = !running,
        .advancedEnabled = aAdvancedAllowed && !running,
        .advancedShown = aAdvancedAllowed,
    };
}

MainWindowModel::LightImage MainWindowModel::imageFor(LightState aState) {
    switch (aState) {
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
