// The Linux backend's keep-awake rules, as tables: which way to take, given
// the kind of session, whether the compositor offers a virtual pointer, who
// is on the session bus and how each idle inhibitor answered (or did not);
// and how a granted inhibition is confirmed.
#include "kit/platform/linux/awake_rules.h"

#include <gtest/gtest.h>

namespace {

using kit::lnx::AwakeAnswer;
using kit::lnx::AwakeCheck;
using kit::lnx::AwakeChoice;
using kit::lnx::AwakeConfirmation;
using kit::lnx::AwakeFacts;
using kit::lnx::AwakeStep;
using kit::lnx::AwakeWay;
using kit::lnx::AwakeWayName;
using kit::lnx::ChooseAwakeWay;
using kit::lnx::ConfirmationFor;
using kit::lnx::kGnomeConfirmMs;
using kit::lnx::kKdeConfirmMs;

constexpr auto N = AwakeAnswer::NotAsked;
constexpr auto W = AwakeAnswer::Waiting;
constexpr auto A = AwakeAnswer::Accepted;
constexpr auto R = AwakeAnswer::Refused;
constexpr auto T = AwakeAnswer::NoAnswer;

TEST(AwakeRules, ChoiceOfWay) {
    struct Case {
        const char* what;
        bool wayland;
        bool namesKnown;
        // virtual pointer, GNOME session manager, ScreenSaver, portal
        AwakeAnswer vp, gnome, screensaver, portal;
        AwakeChoice choice;
    };
    const Case cases[] = {
        // X11: XTest, whatever else the session might offer.
        {"X11 session", false, false, N, N, N, N, {AwakeStep::Use, AwakeWay::XTest}},
        {"X11 session, inhibitors about", false, true, R, A, A, A, {AwakeStep::Use, AwakeWay::XTest}},

        // Wayland: the virtual pointer first, whether or not the bus has
        // said who is on it.
        {"Wayland, nothing asked yet", true, false, N, N, N, N, {AwakeStep::Ask, AwakeWay::VirtualPointer}},
        {"compositor not answered yet", true, true, W, N, N, N, {AwakeStep::Wait, AwakeWay::VirtualPointer}},
        {"wlroots: virtual pointer offered", true, false, A, N, N, N, {AwakeStep::Use, AwakeWay::VirtualPointer}},

        // GNOME and KDE: no virtual pointer; the desktop's own services
        // first, once the bus has said who is on it; the portal last.
        {"no virtual pointer, bus not heard yet", true, false, R, N, N, N, {AwakeStep::Wait, AwakeWay::GnomeInhibit}},
        {"no virtual pointer: GNOME next", true, true, R, N, N, N, {AwakeStep::Ask, AwakeWay::GnomeInhibit}},
        {"compositor silent: GNOME next", true, true, T, N, N, N, {AwakeStep::Ask, AwakeWay::GnomeInhibit}},
        {"GNOME asked (or confirming)", true, true, R, W, N, N, {AwakeStep::Wait, AwakeWay::GnomeInhibit}},
        {"GNOME holds", true, true, R, A, N, N, {AwakeStep::Use, AwakeWay::GnomeInhibit}},
        {"GNOME refuses or hollow: ScreenSaver next", true, true, R, R, N, N, {AwakeStep::Ask, AwakeWay::ScreenSaverInhibit}},
        {"GNOME silent: ScreenSaver next", true, true, R, T, N, N, {AwakeStep::Ask, AwakeWay::ScreenSaverInhibit}},
        {"ScreenSaver asked", true, true, R, R, W, N, {AwakeStep::Wait, AwakeWay::ScreenSaverInhibit}},
        {"KDE: ScreenSaver holds", true, true, R, R, A, N, {AwakeStep::Use, AwakeWay::ScreenSaverInhibit}},
        {"ScreenSaver refuses: the portal last", true, true, R, R, R, N, {AwakeStep::Ask, AwakeWay::PortalInhibit}},
        {"ScreenSaver silent: the portal last", true, true, T, T, T, N, {AwakeStep::Ask, AwakeWay::PortalInhibit}},
        {"portal asked", true, true, R, R, R, W, {AwakeStep::Wait, AwakeWay::PortalInhibit}},
        {"sandbox: the portal holds", true, true, R, R, R, A, {AwakeStep::Use, AwakeWay::PortalInhibit}},

        // Nothing works.
        {"all refuse", true, true, R, R, R, R, {AwakeStep::Use, AwakeWay::Nothing}},
        {"all silent", true, true, T, T, T, T, {AwakeStep::Use, AwakeWay::Nothing}},
        {"refused and silent mixed", true, true, R, T, R, T, {AwakeStep::Use, AwakeWay::Nothing}},

        // While running: a way taken is kept until it is lost, even when a
        // way above it comes up again (no second way is ever taken)...
        {"GNOME back while the portal held", true, true, R, N, R, A, {AwakeStep::Use, AwakeWay::PortalInhibit}},
        {"compositor back while ScreenSaver held", true, true, N, R, A, R, {AwakeStep::Use, AwakeWay::ScreenSaverInhibit}},
        // ...and once lost (counted as refused), the next way is asked.
        {"virtual pointer lost", true, true, R, N, N, N, {AwakeStep::Ask, AwakeWay::GnomeInhibit}},
        {"GNOME lost", true, true, R, R, N, N, {AwakeStep::Ask, AwakeWay::ScreenSaverInhibit}},
        {"last one lost", true, true, R, R, R, R, {AwakeStep::Use, AwakeWay::Nothing}},
        // A service that appears after nothing worked is asked again.
        {"ScreenSaver appears later", true, true, R, R, N, R, {AwakeStep::Ask, AwakeWay::ScreenSaverInhibit}},
    };
    for (const Case& c : cases) {
        AwakeFacts facts;
        facts.wayland = c.wayland;
        facts.namesKnown = c.namesKnown;
        facts.answers = {c.vp, c.gnome, c.screensaver, c.portal};
        AwakeChoice got = ChooseAwakeWay(facts);
        EXPECT_EQ(got.step, c.choice.step) << c.what;
        EXPECT_EQ(got.way, c.choice.way) << c.what << ": got " << AwakeWayName(got.way);
    }
}

TEST(AwakeRules, ConfirmationOfAGrant) {
    constexpr AwakeConfirmation gnome{AwakeCheck::GnomeIsInhibited, kGnomeConfirmMs};
    constexpr AwakeConfirmation kde{AwakeCheck::KdeHasInhibition, kKdeConfirmMs};
    constexpr AwakeConfirmation none{AwakeCheck::NoCheck, 0};
    struct Case {
        const char* what;
        AwakeWay granted;
        const char* desktop;
        bool gnomeSession, kdePolicyAgent;
        AwakeConfirmation confirmation;
    };
    const Case cases[] = {
        {"GNOME's own grant", AwakeWay::GnomeInhibit, "GNOME", true, false, gnome},
        {"GNOME's own grant, whatever else is about", AwakeWay::GnomeInhibit, "KDE", false, true, gnome},
        // GNOME's ScreenSaver proxy and portal hand the request on to the
        // session manager, and only it knows whether it held.
        {"ScreenSaver on GNOME", AwakeWay::ScreenSaverInhibit, "ubuntu:GNOME", true, false, gnome},
        {"portal on GNOME", AwakeWay::PortalInhibit, "GNOME", true, false, gnome},
        // KDE's end up with powerdevil, which says whether the screen's
        // dimming and locking are held off.
        {"ScreenSaver on KDE", AwakeWay::ScreenSaverInhibit, "KDE", false, true, kde},
        {"portal on KDE", AwakeWay::PortalInhibit, "KDE", false, true, kde},
        {"both on the bus: the desktop decides (KDE)", AwakeWay::ScreenSaverInhibit, "KDE", true, true, kde},
        {"both on the bus: the desktop decides (other)", AwakeWay::ScreenSaverInhibit, "XFCE", true, true, gnome},
        // Nobody to ask (a sandbox's proxy hides them, another desktop): the
        // grant counts.
        {"ScreenSaver elsewhere", AwakeWay::ScreenSaverInhibit, "", false, false, none},
        {"portal in a sandbox", AwakeWay::PortalInhibit, "GNOME", false, false, none},
        {"not an inhibition", AwakeWay::VirtualPointer, "GNOME", true, true, none},
    };
    for (const Case& c : cases) {
        AwakeFacts facts;
        facts.wayland = true;
        facts.namesKnown = true;
        facts.desktop = c.desktop;
        facts.gnomeSession = c.gnomeSession;
        facts.kdePolicyAgent = c.kdePolicyAgent;
        EXPECT_EQ(ConfirmationFor(c.granted, facts), c.confirmation) << c.what;
    }
    // powerdevil enforces an inhibition 5 s after it is asked for.
    EXPECT_GT(kKdeConfirmMs, 5000u);
}

}  // namespace
