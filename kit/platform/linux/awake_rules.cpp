#include "awake_rules.h"

namespace kit::lnx {

bool IsInhibition(AwakeWay way) {
    return way == AwakeWay::GnomeInhibit || way == AwakeWay::ScreenSaverInhibit || way == AwakeWay::PortalInhibit;
}

AwakeChoice ChooseAwakeWay(const AwakeFacts& facts) {
    if (!facts.wayland) return {AwakeStep::Use, AwakeWay::XTest};

    // A way that works is kept, whatever has come up above it since.
    for (std::size_t i = 0; i < kWaylandWays; ++i)
        if (facts.answers[i] == AwakeAnswer::Accepted) return {AwakeStep::Use, static_cast<AwakeWay>(i)};

    for (std::size_t i = 0; i < kWaylandWays; ++i) {
        auto way = static_cast<AwakeWay>(i);
        switch (facts.answers[i]) {
        case AwakeAnswer::NotAsked:
            // How a grant is confirmed depends on who is on the bus.
            if (IsInhibition(way) && !facts.namesKnown) return {AwakeStep::Wait, way};
            return {AwakeStep::Ask, way};
        case AwakeAnswer::Waiting: return {AwakeStep::Wait, way};
        case AwakeAnswer::Accepted: return {AwakeStep::Use, way};
        case AwakeAnswer::Refused:
        case AwakeAnswer::NoAnswer: break;
        }
    }
    return {AwakeStep::Use, AwakeWay::Nothing};
}

AwakeConfirmation ConfirmationFor(AwakeWay way, const AwakeFacts& facts) {
    constexpr AwakeConfirmation gnome{AwakeCheck::GnomeIsInhibited, kGnomeConfirmMs};
    constexpr AwakeConfirmation kde{AwakeCheck::KdeHasInhibition, kKdeConfirmMs};
    if (!IsInhibition(way)) return {AwakeCheck::NoCheck, 0};
    // GNOME's session manager is the one that holds its own grant.
    if (way == AwakeWay::GnomeInhibit) return gnome;
    // ScreenSaver and the portal: GNOME's forward to its session manager,
    // KDE's end up with powerdevil. Should a session run both, it is the
    // desktop the session names.
    bool kdeDesktop = facts.desktop.find("KDE") != std::string::npos;
    if (facts.gnomeSession && facts.kdePolicyAgent) return kdeDesktop ? kde : gnome;
    if (facts.gnomeSession) return gnome;
    if (facts.kdePolicyAgent) return kde;
    return {AwakeCheck::NoCheck, 0};
}

const char* AwakeWayName(AwakeWay way) {
    switch (way) {
    case AwakeWay::VirtualPointer: return "virtual pointer";
    case AwakeWay::GnomeInhibit: return "GNOME SessionManager Inhibit";
    case AwakeWay::ScreenSaverInhibit: return "ScreenSaver Inhibit";
    case AwakeWay::PortalInhibit: return "portal Inhibit";
    case AwakeWay::XTest: return "XTest";
    case AwakeWay::Nothing: return "nothing";
    }
    return "?";
}

}  // namespace kit::lnx
