#include "selftest/core/MainWindowModel.h"

#include <gtest/gtest.h>

namespace selftest::testing {
namespace {

using Stage = MainWindowModel::Stage;
using Buttons = MainWindowModel::Buttons;
using Image = MainWindowModel::LightImage;

std::string describe(const Buttons& p_buttons) {
    std::string text;
    for (const auto& [name, on] :
         {std::pair{"run", p_buttons.runTest}, std::pair{"cancel", p_buttons.cancelTest},
          std::pair{"report", p_buttons.report}, std::pair{"version", p_buttons.hardwareVersion},
          std::pair{"advanced", p_buttons.advancedEnabled},
          std::pair{"advanced shown", p_buttons.advancedShown}}) {
        text += std::string(name) + (on ? "+ " : "- ");
    }
    return text;
}

TEST(MainWindowModel, ButtonsOfEveryStage) {
    const struct {
        Stage stage;
        bool advancedAllowed;
        Buttons shown;
    } cases[] = {
        // clang-format off
        //  stage                  advanced  run    cancel  report  version  advanced  advanced
        //                         allowed                                   enabled   shown
        {Stage::BeforeFirstRun,  true,    {true,  false,  false,  true,    true,     true}},
        {Stage::BeforeFirstRun,  false,   {true,  false,  false,  true,    false,    false}},
        {Stage::Running,         true,    {false, true,   false,  false,   false,    true}},
        {Stage::Running,         false,   {false, true,   false,  false,   false,    false}},
        {Stage::AfterRun,        true,    {true,  false,  true,   true,    true,     true}},
        {Stage::AfterRun,        false,   {true,  false,  true,   true,    false,    false}},
        // clang-format on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindowModel::buttonsFor(c.stage, c.advancedAllowed), c.shown)
            << "stage " << static_cast<int>(c.stage) << ", advanced allowed " << c.advancedAllowed
            << ": shown " << describe(MainWindowModel::buttonsFor(c.stage, c.advancedAllowed)) << "expected "
            << describe(c.shown);
    }
}

TEST(MainWindowModel, LightImageOfEveryState) {
    const std::pair<LightState, Image> cases[] = {
        {LightState::Idle, Image::Grey},
        {LightState::Success, Image::Green},
        {LightState::NoTraffic, Image::Yellow},
        {LightState::NoHardware, Image::Red},
    };
    for (const auto& [state, image] : cases) {
        EXPECT_EQ(MainWindowModel::imageFor(state), image) << static_cast<int>(state);
    }
}

// The stages as a window lives through them: Report stays disabled until the first run has ended, Run
// Test is disabled from the press on (before the runner's word), and the runner's word decides the rest.
TEST(MainWindowModel, StagesFollowThePressAndTheRunnersWord) {
    MainWindowModel model(true);
    EXPECT_EQ(model.stage(), Stage::BeforeFirstRun);
    EXPECT_FALSE(model.buttons().report);

    model.runRequested();
    EXPECT_FALSE(model.buttons().runTest);
    EXPECT_FALSE(model.buttons().hardwareVersion);
    model.setRunActive(true);
    EXPECT_EQ(model.stage(), Stage::Running);
    model.setRunActive(false);
    EXPECT_EQ(model.stage(), Stage::AfterRun);
    EXPECT_TRUE(model.buttons().report);

    // A second run: Report goes off again while it runs and comes back after.
    model.runRequested();
    EXPECT_FALSE(model.buttons().report);
    model.setRunActive(true);
    model.setRunActive(false);
    EXPECT_TRUE(model.buttons().report);
}

TEST(MainWindowModel, LightsAndPortAreKeptPerWindow) {
    MainWindowModel model(false);
    for (BusLight light : {BusLight::Ata, BusLight::Aldl, BusLight::J1939}) {
        EXPECT_EQ(model.light(light), LightState::Idle);
    }
    model.setLight(BusLight::Aldl, LightState::NoTraffic);
    model.setLight(BusLight::J1939, LightState::NoHardware);
    EXPECT_EQ(model.light(BusLight::Ata), LightState::Idle);
    EXPECT_EQ(model.lightImage(BusLight::Aldl), Image::Yellow);
    EXPECT_EQ(model.lightImage(BusLight::J1939), Image::Red);

    EXPECT_EQ(model.comPort(), 1);
    EXPECT_FALSE(model.choosePort(false)) << "the port it has: nothing changes";
    EXPECT_EQ(model.lightImage(BusLight::J1939), Image::Red);
    // The other port: the lights of the run on COM1 do not stand under COM2.
    EXPECT_TRUE(model.choosePort(true));
    EXPECT_EQ(model.comPort(), 2);
    for (BusLight light : {BusLight::Ata, BusLight::Aldl, BusLight::J1939}) {
        EXPECT_EQ(model.light(light), LightState::Idle);
    }
    EXPECT_FALSE(model.choosePort(false)) << "idle lights stay idle";
    EXPECT_EQ(model.comPort(), 1);

    // During a run on COM1 the choice of COM2 leaves its lights; they go when the run ends.
    model.runRequested();
    model.setRunActive(true);
    model.setLight(BusLight::Ata, LightState::Success);
    EXPECT_FALSE(model.choosePort(true));
    model.setLight(BusLight::Aldl, LightState::Success);
    EXPECT_EQ(model.light(BusLight::Ata), LightState::Success);
    EXPECT_TRUE(model.setRunActive(false));
    EXPECT_EQ(model.light(BusLight::Aldl), LightState::Idle);
    // A run that ends on the port still chosen keeps its lights.
    model.runRequested();
    model.setLight(BusLight::Ata, LightState::Success);
    EXPECT_FALSE(model.setRunActive(false));
    EXPECT_EQ(model.light(BusLight::Ata), LightState::Success);
}

} // namespace
} // namespace selftest::testing
