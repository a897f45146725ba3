// The parts of the X11 backend that are plain arithmetic and parsing: what
// the resource database says the resolution is, which monitor a rectangle
// belongs to, and how a work area is cut down to one monitor. They take
// values the server gave and return values, so the unit tests can feed them
// anything a desktop might send, hostile or broken.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::x11::rules {

using kit::platform::Rect;

inline constexpr int kDefaultDpi = 96;

// The value of Xft.dpi in a RESOURCE_MANAGER string ("Xft.dpi:\t192\n..."),
// rounded; kDefaultDpi when it is absent or not a sane resolution. The last
// entry wins, as in the resource manager itself.
inline int XftDpiFromResources(std::string_view resources) {
    int dpi = kDefaultDpi;
    while (!resources.empty()) {
        std::size_t eol = resources.find('\n');
        std::string_view line = resources.substr(0, eol);
        resources = eol == std::string_view::npos ? std::string_view{} : resources.substr(eol + 1);

        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        // "*dpi" would match too under the resource manager's rules; Xft
        // itself only asks for Xft.dpi, and so do we.
        if (name != "Xft.dpi") continue;

        std::string value(line.substr(colon + 1));
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\r')) ++end;
        if (end == value.c_str() || (end && *end != '\0') || !std::isfinite(v)) {
            dpi = kDefaultDpi;
            continue;
        }
        long rounded = std::lround(v);
        dpi = (rounded >= 24 && rounded <= 960) ? static_cast<int>(rounded) : kDefaultDpi;
    }
    return dpi;
}

inline Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return Rect{};
    return r;
}

inline bool Empty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// The index of the monitor for `r`: the one holding its centre, else the one
// nearest to it. Monitors come primary first, so ties go to the primary.
// -1 when there are none.
inline int NearestMonitor(const std::vector<Rect>& monitors, const Rect& r) {
    // Doubled coordinates keep the centre of an odd-sized rectangle exact.
    long long cx = static_cast<long long>(r.left) + r.right;
    long long cy = static_cast<long long>(r.top) + r.bottom;
    int best = -1;
    long long bestDistance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        if (Empty(m)) continue;
        long long left = 2LL * m.left, right = 2LL * m.right - 1;
        long long top = 2LL * m.top, bottom = 2LL * m.bottom - 1;
        long long dx = cx < left ? left - cx : (cx > right ? cx - right : 0);
        long long dy = cy < top ? top - cy : (cy > bottom ? cy - bottom : 0);
        long long distance = dx * dx + dy * dy;
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

// _NET_WORKAREA holds one (x, y, width, height) per desktop; the current
// desktop's, cut to the monitor, is the work area. The monitor itself when
// the property is missing, short or makes no sense.
inline Rect WorkAreaOn(const Rect& monitor, const std::vector<long>& workAreas, long desktop) {
    if (desktop < 0 || static_cast<std::size_t>(desktop) >= workAreas.size() / 4) desktop = 0;
    if (workAreas.size() < 4) return monitor;
    const long* w = &workAreas[static_cast<std::size_t>(desktop) * 4];
    if (w[2] <= 0 || w[3] <= 0 || w[0] < -(1L << 20) || w[1] < -(1L << 20) || w[2] > (1L << 20) ||
        w[3] > (1L << 20) || w[0] > (1L << 20) || w[1] > (1L << 20))
        return monitor;
    Rect area{static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[0] + w[2]),
              static_cast<int>(w[1] + w[3])};
    Rect cut = Intersect(area, monitor);
    return Empty(cut) ? monitor : cut;
}

}  // namespace kit::x11::rules
