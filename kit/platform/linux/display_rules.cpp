/*
 * Stateless rules: ChooseDisplay is called again after each attempt, with the answer recorded in
 * the facts, until it returns Use or Fail. The rest is integer arithmetic on scales in 120ths.
 */
#include "display_rules.h"

#include <cmath>

namespace kit::lnx {

DisplayChoice ChooseDisplay(const DisplayFacts& facts) {
    if (facts.wayland == DisplayAnswer::Answered) return {DisplayStep::Use, DisplayWay::Wayland};
    if (facts.x11 == DisplayAnswer::Answered) return {DisplayStep::Use, DisplayWay::X11};
    // A refused server is no longer NotTried, so a caller that records each answer makes at most
    // two tries.
    bool waylandLeft = facts.waylandNamed && facts.wayland == DisplayAnswer::NotTried;
    bool x11Left = facts.x11 == DisplayAnswer::NotTried;
    // The compositor first wherever it is named; X where it is not, or
    // where the compositor did not answer; X even unnamed, for its error's
    // sake.
    if (waylandLeft) return {DisplayStep::Try, DisplayWay::Wayland};
    if (x11Left) return {DisplayStep::Try, DisplayWay::X11};
    return {DisplayStep::Fail, DisplayWay::Neither};
}

const char* DisplayWayName(DisplayWay way) {
    switch (way) {
    case DisplayWay::Wayland: return "Wayland";
    case DisplayWay::X11: return "X11";
    case DisplayWay::Neither: break;
    }
    return "neither";
}

int DpiForScale120(int64_t scale120) {
    if (scale120 <= 0 || scale120 > 16 * kScaleDenominator) return 96;
    // Adding half the divisor rounds to nearest: 150 gives 14460 / 120, so 120 dpi.
    return static_cast<int>((scale120 * 96 + kScaleDenominator / 2) / kScaleDenominator);
}

int Scale120ForOutput(int integerScale, int modeWidth, int logicalWidth) {
    if (modeWidth > 0 && logicalWidth > 0) {
        // Widened to 64 bits before multiplying; 2880 over 1920 gives 346560 / 1920, so 180. A
        // result out of range falls through to the integer scale.
        int64_t s = (static_cast<int64_t>(modeWidth) * kScaleDenominator + logicalWidth / 2) / logicalWidth;
        if (s > 0 && s <= 16 * kScaleDenominator) return static_cast<int>(s);
    }
    if (integerScale < 1 || integerScale > 16) return kScaleDenominator;
    return integerScale * kScaleDenominator;
}

int SurfaceLength(int pixels, int scale120) {
    if (scale120 <= 0) scale120 = kScaleDenominator;
    // 100 pixels at 180 give 12090 / 180, so 67.
    int64_t n = (static_cast<int64_t>(pixels) * kScaleDenominator + scale120 / 2) / scale120;
    return n < 1 ? 1 : static_cast<int>(n);
}

std::optional<SurfaceSize> SizeFromConfigure(int width, int height, SurfaceSize wanted) {
    if (width < 0 || height < 0 || width > kMaxSurface || height > kMaxSurface) return std::nullopt;
    // Each side is settled alone: 0 by 600 with 300 by 200 wanted gives 300 by 600.
    return SurfaceSize{width == 0 ? wanted.width : width, height == 0 ? wanted.height : height};
}

}  // namespace kit::lnx
