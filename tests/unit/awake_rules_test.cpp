// The Linux backend's keep-awake choice, as a table: the kind of session,
// whether the compositor offers a virtual pointer, and how each idle
// inhibitor on the session bus answered (or did not).
#include "kit/platform/linux/awake_rules.h"

#include <gtest/gtest.h>

namespace {

using kit::lnx::AwakeAnswer;
using kit::lnx::AwakeChoice;
using kit::lnx::AwakeFacts;
using kit::lnx::AwakeStep;
using kit::lnx::AwakeWay;
using kit::lnx::AwakeWayName;
using kit::lnx::ChooseAwakeWay;

constexpr auto N = AwakeAnswer::NotAsked;
constexpr auto W = AwakeAnswer::Waiting;
constexpr auto A = AwakeAnswer::Accepted;
constexpr auto R = AwakeAnswer::Refused;
constexpr auto T = AwakeAnswer::NoAnswer;

TEST(AwakeRules, ChoiceOfWay) {
    struct Case {
        const char* what;
        bool wayland;
        // virtual pointer, portal, GNOME session manager, ScreenSaver
        AwakeAnswer vp, portal, gnome, screensaver;
        AwakeChoice choice;
    };
    const Case cases[] = {
        // X11: XTest, whatever else the session might offer.
        {"X11 session", false, N, N, N, N, {AwakeStep::Use, AwakeWay::XTest}},
        {"X11 session, inhibitors about", false, R, A, A, A, {AwakeStep::Use, AwakeWay::XTest}},

        // Wayland: the virtual pointer first.
        {"Wayland, nothing asked yet", true, N, N, N, N, {AwakeStep::Ask, AwakeWay::VirtualPointer}},
        {"compositor not answered yet", true, W, N, N, N, {AwakeStep::Wait, AwakeWay::VirtualPointer}},
        {"wlroots: virtual pointer offered", true, A, N, N, N, {AwakeStep::Use, AwakeWay::VirtualPointer}},

        // GNOME and KDE: no virtual pointer, the inhibitors in order.
        {"no virtual pointer: portal next", true, R, N, N, N, {AwakeStep::Ask, AwakeWay::PortalInhibit}},
        {"compositor silent: portal next", true, T, N, N, N, {AwakeStep::Ask, AwakeWay::PortalInhibit}},
        {"portal asked", true, R, W, N, N, {AwakeStep::Wait, AwakeWay::PortalInhibit}},
        {"portal accepts", true, R, A, N, N, {AwakeStep::Use, AwakeWay::PortalInhibit}},
        {"portal refuses: GNOME next", true, R, R, N, N, {AwakeStep::Ask, AwakeWay::GnomeInhibit}},
        {"portal silent: GNOME next", true, R, T, N, N, {AwakeStep::Ask, AwakeWay::GnomeInhibit}},
        {"GNOME asked", true, R, R, W, N, {AwakeStep::Wait, AwakeWay::GnomeInhibit}},
        {"GNOME accepts", true, R, T, A, N, {AwakeStep::Use, AwakeWay::GnomeInhibit}},
        {"GNOME refuses: ScreenSaver next", true, R, R, R, N, {AwakeStep::Ask, AwakeWay::ScreenSaverInhibit}},
        {"GNOME silent: ScreenSaver next", true, R, T, T, N, {AwakeStep::Ask, AwakeWay::ScreenSaverInhibit}},
        {"ScreenSaver asked", true, R, R, R, W, {AwakeStep::Wait, AwakeWay::ScreenSaverInhibit}},
        {"KDE: ScreenSaver accepts", true, R, R, R, A, {AwakeStep::Use, AwakeWay::ScreenSaverInhibit}},

        // Nothing works.
        {"all refuse", true, R, R, R, R, {AwakeStep::Use, AwakeWay::Nothing}},
        {"all silent", true, T, T, T, T, {AwakeStep::Use, AwakeWay::Nothing}},
        {"refused and silent mixed", true, R, T, R, T, {AwakeStep::Use, AwakeWay::Nothing}},

        // While running: a way taken is kept until it is lost, even when a
        // way above it comes up again (no second way is ever taken)...
        {"portal back while GNOME held", true, R, N, A, R, {AwakeStep::Use, AwakeWay::GnomeInhibit}},
        {"compositor back while ScreenSaver held", true, N, R, R, A, {AwakeStep::Use, AwakeWay::ScreenSaverInhibit}},
        // ...and once lost (counted as refused), the next way is asked.
        {"virtual pointer lost", true, R, N, N, N, {AwakeStep::Ask, AwakeWay::PortalInhibit}},
        {"portal lost", true, R, R, N, N, {AwakeStep::Ask, AwakeWay::GnomeInhibit}},
        {"last one lost", true, R, R, R, R, {AwakeStep::Use, AwakeWay::Nothing}},
        // A service that appears after nothing worked is asked again.
        {"ScreenSaver appears later", true, R, R, R, N, {AwakeStep::Ask, AwakeWay::ScreenSaverInhibit}},
    };
    for (const Case& c : cases) {
        AwakeFacts facts;
        facts.wayland = c.wayland;
        facts.answers = {c.vp, c.portal, c.gnome, c.screensaver};
        AwakeChoice got = ChooseAwakeWay(facts);
        EXPECT_EQ(got.step, c.choice.step) << c.what;
        EXPECT_EQ(got.way, c.choice.way) << c.what << ": got " << AwakeWayName(got.way);
    }
}


}  // namespace
