// The Linux backend's choice of display server, as a table: a compositor
// that answers at WAYLAND_DISPLAY is taken and X is never tried, Xwayland
// named or not; X where no compositor is named or where it refuses; neither
// is a failure. And how a Wayland output's scale stands
// for a resolution, and what a compositor's configure may ask.
#include "kit/platform/linux/display_rules.h"

#include <gtest/gtest.h>

namespace {

using kit::lnx::ChooseDisplay;
using kit::lnx::DisplayAnswer;
using kit::lnx::DisplayChoice;
using kit::lnx::DisplayFacts;
using kit::lnx::DisplayStep;
using kit::lnx::DisplayWay;
using kit::lnx::SurfaceSize;

constexpr auto N = DisplayAnswer::NotTried;
constexpr auto A = DisplayAnswer::Answered;
constexpr auto R = DisplayAnswer::Refused;

TEST(DisplayRules, ChoiceOfDisplayServer) {
    struct Case {
        const char* what;
        bool waylandNamed, x11Named;
        DisplayAnswer wayland, x11;
        DisplayChoice choice;
    };
    const Case cases[] = {
        {"Wayland without X: the compositor first", true, false, N, N, {DisplayStep::Try, DisplayWay::Wayland}},
        {"it answered: Wayland, X never tried", true, false, A, N, {DisplayStep::Use, DisplayWay::Wayland}},
        {"it refused: X, for its error", true, false, R, N, {DisplayStep::Try, DisplayWay::X11}},
        {"it refused, and so did X", true, false, R, R, {DisplayStep::Fail, DisplayWay::Neither}},
        {"Wayland with Xwayland named: the compositor first", true, true, N, N,
         {DisplayStep::Try, DisplayWay::Wayland}},
        {"it answered: Wayland, Xwayland never touched", true, true, A, N, {DisplayStep::Use, DisplayWay::Wayland}},
        {"it refused: Xwayland", true, true, R, N, {DisplayStep::Try, DisplayWay::X11}},
        {"it refused, Xwayland answered", true, true, R, A, {DisplayStep::Use, DisplayWay::X11}},
        {"both named, both refused", true, true, R, R, {DisplayStep::Fail, DisplayWay::Neither}},
        {"no WAYLAND_DISPLAY: X, never a guessed socket", false, true, N, N, {DisplayStep::Try, DisplayWay::X11}},
        {"an X11 session", false, true, N, A, {DisplayStep::Use, DisplayWay::X11}},
        {"X named but refused, no compositor named", false, true, N, R, {DisplayStep::Fail, DisplayWay::Neither}},
        {"nothing named: X, for its error", false, false, N, N, {DisplayStep::Try, DisplayWay::X11}},
        {"nothing at all", false, false, N, R, {DisplayStep::Fail, DisplayWay::Neither}},
    };
    for (const Case& c : cases) {
        DisplayFacts facts{c.waylandNamed, c.x11Named, c.wayland, c.x11};
        EXPECT_EQ(ChooseDisplay(facts), c.choice) << c.what;
    }
}

TEST(DisplayRules, AScaleStandsForAResolution) {
    struct Case {
        int64_t scale120;
        int dpi;
    };
    const Case cases[] = {
        {120, 96}, {240, 192}, {180, 144}, {150, 120}, {360, 288},
        {121, 97},                                  // rounded to the nearest dpi
        {0, 96}, {-120, 96}, {16 * 120 + 1, 96},    // nonsense stands for 96
    };
    for (const Case& c : cases) EXPECT_EQ(kit::lnx::DpiForScale120(c.scale120), c.dpi) << c.scale120;
}

TEST(DisplayRules, AnOutputsScaleFromItsModeAndLogicalSize) {
    struct Case {
        int integer, mode, logical, scale120;
    };
    const Case cases[] = {
        {1, 1920, 1920, 120}, {2, 2560, 1280, 240},
        {2, 2880, 1920, 180},   // 1.5: the integer scale rounded it up to 2
        {1, 1920, 0, 120},      // no xdg-output: the integer scale
        {3, 0, 0, 360},
        {0, 0, 0, 120}, {99, 0, 0, 120},   // nonsense: 1
        {2, 1920, 1, 240},                 // a logical size that makes no sense: the integer scale
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::lnx::Scale120ForOutput(c.integer, c.mode, c.logical), c.scale120)
            << c.integer << " " << c.mode << " " << c.logical;
}

TEST(DisplayRules, SurfaceSizeLandsOnTheBuffersPixels) {
    struct Case {
        int pixels, scale120, length;
    };
    const Case cases[] = {
        {241, 120, 241}, {482, 240, 241}, {152, 240, 76},
        {362, 180, 241}, {301, 150, 241}, {0, 120, 1}, {241, 0, 241},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::lnx::SurfaceLength(c.pixels, c.scale120), c.length) << c.pixels << " at " << c.scale120;
}

TEST(DisplayRules, AConfiguresSizeIsTakenOnlyWhenItCanBePainted) {
    const SurfaceSize wanted{241, 76};
    struct Case {
        const char* what;
        int width, height;
        std::optional<SurfaceSize> size;
    };
    const Case cases[] = {
        {"the size asked for", 241, 76, SurfaceSize{241, 76}},
        {"0 x 0: the window chooses", 0, 0, wanted},
        {"one side 0", 300, 0, SurfaceSize{300, 76}},
        {"another size the compositor chose", 640, 480, SurfaceSize{640, 480}},
        {"huge", 1 << 30, 76, std::nullopt},
        {"just beyond the limit", kit::lnx::kMaxSurface + 1, 76, std::nullopt},
        {"negative", -5, 76, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kit::lnx::SizeFromConfigure(c.width, c.height, wanted), c.size) << c.what;
}

}  // namespace
