#include "awake_rules.h"

namespace kit::lnx {

AwakeChoice ChooseAwakeWay(const AwakeFacts& facts) {
    if (!facts.wayland) return {AwakeStep::Use, AwakeWay::XTest};

    // A way that works is kept, whatever has come up above it since.
    for (std::size_t i = 0; i < kWaylandWays; ++i)
        if (facts.answers[i] == AwakeAnswer::Accepted) return {AwakeStep::Use, static_cast<AwakeWay>(i)};

    for (std::size_t i = 0; i < kWaylandWays; ++i) {
        auto way = static_cast<AwakeWay>(i);
        switch (facts.answers[i]) {
        case AwakeAnswer::NotAsked: return {AwakeStep::Ask, way};
        case AwakeAnswer::Waiting: return {AwakeStep::Wait, way};
        case AwakeAnswer::Accepted: return {AwakeStep::Use, way};
        case AwakeAnswer::Refused:
        case AwakeAnswer::NoAnswer: break;
        }
    }
    return {AwakeStep::Use, AwakeWay::Nothing};
}

const char* AwakeWayName(AwakeWay way) {
    switch (way) {
    case AwakeWay::VirtualPointer: return "virtual pointer";
    case AwakeWay::PortalInhibit: return "portal Inhibit";
    case AwakeWay::GnomeInhibit: return "GNOME SessionManager Inhibit";
    case AwakeWay::ScreenSaverInhibit: return "ScreenSaver Inhibit";
    case AwakeWay::XTest: return "XTest";
    case AwakeWay::Nothing: return "nothing";
    }
    return "?";
}

}  // namespace kit::lnx
