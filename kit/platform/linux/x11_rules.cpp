/*
 * Computes sizes, positions, indices and key decisions from the values passed in, and keeps no
 * state between calls. Unusable input is mostly answered with a default, an empty result or -1, so
 * callers have to look at the result. The work area calculation builds on the rectangle helpers.
 * For a menu, MetricsFor comes first, and the same metrics and width must then go to the size, row
 * and hit-test functions or they will disagree; OnKey hands movement to Step and letters to
 * KeyChoice. Resample builds one weight table per axis and applies them in two passes.
 */
#include "x11_rules.h"

#include "kit/platform/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kit::lnx {

namespace rules {

// Goes through the string line by line, and each Xft.dpi line overwrites the result of the one
// before. That holds for a bad value too: "Xft.dpi: 120" followed by "Xft.dpi: abc" gives 96, not
// 120.
int XftDpiFromResources(std::string_view resources) {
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

        // strtod needs a terminated string, which a string_view does not promise, hence the copy.
        // It skips the blanks or tab after the colon by itself.
        std::string value(line.substr(colon + 1));
        char* end = nullptr;
        double v = std::strtod(value.c_str(), &end);
        while (end && (*end == ' ' || *end == '\t' || *end == '\r')) ++end;
        // Refuses a value with no number or with text after it, such as "96dpi". strtod also
        // accepts "inf" and "nan", which must not reach lround.
        if (end == value.c_str() || (end && *end != '\0') || !std::isfinite(v)) {
            dpi = kDefaultDpi;
            continue;
        }
        long rounded = std::lround(v);
        // Both limits are included: 143.6 becomes 144, while 23 falls back to 96.
        dpi = (rounded >= 24 && rounded <= 960) ? static_cast<int>(rounded) : kDefaultDpi;
    }
    return dpi;
}

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that are apart or merely touch would give a zero or negative extent; they give
    // the default rectangle instead of an inverted one.
    if (r.right <= r.left || r.bottom <= r.top) return Rect{};
    return r;
}

bool Empty(const Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Measures the squared distance from the centre of `r` to each monitor, which is zero inside it.
// Empty monitors are skipped but still count in the index, so the result fits the caller's list.
int NearestMonitor(const std::vector<Rect>& monitors, const Rect& r) {
    // Doubled coordinates keep the centre of an odd-sized rectangle exact.
    long long cx = static_cast<long long>(r.left) + r.right;
    long long cy = static_cast<long long>(r.top) + r.bottom;
    int best = -1;
    long long bestDistance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        if (Empty(m)) continue;
        // The right and bottom edges lie outside a monitor, hence the -1. With monitors 0..100 and
        // 100..200, a rectangle 90..110 has the doubled centre 200: that is 1 past the first one's
        // 199 and exactly on the second one's 200, so the second wins.
        long long left = 2LL * m.left, right = 2LL * m.right - 1;
        long long top = 2LL * m.top, bottom = 2LL * m.bottom - 1;
        long long dx = cx < left ? left - cx : (cx > right ? cx - right : 0);
        long long dy = cy < top ? top - cy : (cy > bottom ? cy - bottom : 0);
        long long distance = dx * dx + dy * dy;
        // The strict comparison leaves a tie with the earlier monitor.
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

Rect WorkAreaOn(const Rect& monitor, const std::vector<long>& workAreas, long desktop) {
    // An unknown desktop falls back to the first: eight values describe desktops 0 and 1, so 2
    // becomes 0. The sign is tested before the cast, which would turn a negative number into a
    // huge one.
    if (desktop < 0 || static_cast<std::size_t>(desktop) >= workAreas.size() / 4) desktop = 0;
    if (workAreas.size() < 4) return monitor;
    const long* w = &workAreas[static_cast<std::size_t>(desktop) * 4];
    // These limits come before the narrowing to int below: with each value within 2^20, the sums
    // of position and extent fit as well.
    if (w[2] <= 0 || w[3] <= 0 || w[0] < -(1L << 20) || w[1] < -(1L << 20) || w[2] > (1L << 20) ||
        w[3] > (1L << 20) || w[0] > (1L << 20) || w[1] > (1L << 20))
        return monitor;
    Rect area{static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[0] + w[2]),
              static_cast<int>(w[1] + w[3])};
    Rect cut = Intersect(area, monitor);
    // A work area that misses this monitor altogether would leave nothing, so the whole monitor is
    // used.
    return Empty(cut) ? monitor : cut;
}

}  // namespace rules

namespace text {

LineMetrics LineFor(const FontFileMetrics& font, double emPixels, LineMetrics fallback) {
    LineMetrics line = fallback;
    if (font.unitsPerEm > 0 && emPixels > 0 && std::isfinite(emPixels)) {
        const double scale = emPixels / font.unitsPerEm;
        // The clamp keeps the rounded value, and the sum of two of them, within int.
        auto px = [&](int units) { return static_cast<int>(std::lround(std::clamp(units * scale, -1e6, 1e6))); };
        if (font.hasWinMetrics && font.winAscent + font.winDescent > 0) {
            line.baseline = px(font.winAscent);
            // The height is the sum of the rounded parts, not the rounded sum: 9.45 and 2.45
            // pixels give 9 + 2 = 11, where rounding 11.9 would give 12.
            line.height = line.baseline + px(font.winDescent);
        } else if (font.height > 0 && font.ascender > 0) {
            line.baseline = px(font.ascender);
            line.height = px(font.height);
        }
    }
    // The height is settled first, because the clamp after it needs an upper bound of at least 1.
    // Both steps apply to the fallback too.
    line.height = std::max(line.height, 1);
    line.baseline = std::clamp(line.baseline, 1, line.height);
    return line;
}

// The file is recognised by its full path up to the dot, so the regular face does not match. For
// the bold file an empty strike list gives true at every size.
bool OutlinesLackWeight(std::string_view fontFile, const std::vector<int>& strikePixels, int pixels) {
    std::string bold = std::string(kTahomaDir) + "/tahomabd.";
    if (fontFile.substr(0, bold.size()) != bold) return false;
    return std::find(strikePixels.begin(), strikePixels.end(), pixels) == strikePixels.end();
}

std::string ToLatin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        platform::Utf8Char c = platform::DecodeUtf8(utf8, i);
        // Latin-1 codes equal the first 256 Unicode code points, so a cast is enough: U+00E9
        // becomes the byte E9, U+20AC a "?". The loop depends on a nonzero length for invalid
        // bytes too.
        out += c.valid && c.code <= 0xFF ? static_cast<char>(c.code) : '?';
        i += c.length;
    }
    return out;
}

}  // namespace text

namespace menu {

Metrics MetricsFor(int dpi) {
    auto scale = [dpi](int v) { return platform::ScaleForDpi(v, dpi); };
    Metrics m;
    // The frame is kept at one pixel or more, so that a low resolution cannot scale it away.
    m.border = std::max(1, scale(1));
    m.padding = scale(3);
    m.itemHeight = scale(22);
    m.textLeft = scale(28);
    m.textRight = scale(24);
    m.minWidth = scale(96);
    return m;
}

// The text margins count from the window's edges, so border and padding add to the height alone.
// With the 96 dpi metrics, texts of 50 and 80 pixels give 28 + 80 + 24 = 132 wide and 2 * 4 + 2 *
// 22 = 52 high.
Size MenuSize(const std::vector<int>& textWidths, const Metrics& m) {
    int widest = 0;
    for (int w : textWidths) widest = std::max(widest, w);
    int count = static_cast<int>(textWidths.size());
    return {std::max(m.minWidth, m.textLeft + widest + m.textRight),
            2 * (m.border + m.padding) + count * m.itemHeight};
}

// Rows follow each other without a gap, and right and bottom are exclusive. With the 96 dpi
// metrics and a width of 132, item 1 is {4, 26, 128, 48}.
Rect ItemRect(int index, int width, const Metrics& m) {
    int top = m.border + m.padding + index * m.itemHeight;
    return {m.border + m.padding, top, width - m.border - m.padding, top + m.itemHeight};
}

int ItemAt(Point p, int count, int width, const Metrics& m) {
    if (count <= 0) return -1;
    Rect first = ItemRect(0, width, m);
    // Points above the first row must be refused before the division, which truncates towards
    // zero: y = 3 would give (3 - 4) / 22 = 0 and hit item 0.
    if (p.x < first.left || p.x >= first.right || p.y < first.top) return -1;
    int index = (p.y - first.top) / m.itemHeight;
    return index < count ? index : -1;
}

Point Place(Point at, Size size, const Rect& monitor) {
    auto axis = [](int want, int extent, int low, int high) {
        // Flips to the other side of the point first, then clamps. On a monitor 0..1000, a menu
        // 132 wide asked for at 950 would end at 1082, so it starts at 818. The lower edge is
        // applied last, so a menu larger than the monitor keeps its top left corner in view.
        int pos = want + extent > high ? want - extent : want;
        return std::max(low, std::min(pos, high - extent));
    };
    return {axis(at.x, size.width, monitor.left, monitor.right),
            axis(at.y, size.height, monitor.top, monitor.bottom)};
}

int Step(const std::vector<MenuEntry>& entries, int current, int direction) {
    int count = static_cast<int>(entries.size());
    if (count == 0) return -1;
    int i = current;
    // A position outside the list starts one step before the first item or one after the last, so
    // that the first move lands on an end.
    if (i < 0 || i >= count) i = direction > 0 ? -1 : count;
    for (int n = 0; n < count; ++n) {
        // The remainder of a negative number is negative in C++, so count is added: from 0 upwards
        // among 5 items, -1 becomes 4. The last of the count passes comes back to the start, so a
        // lone enabled item finds itself.
        i = ((i + direction) % count + count) % count;
        if (entries[static_cast<std::size_t>(i)].enabled) return i;
    }
    return -1;
}

char32_t KeyLetterOf(uint32_t evdevCode) {
    // The rows' first codes: KEY_1, KEY_Q, KEY_A and KEY_Z in
    // <linux/input-event-codes.h>, which is not there on every system
    // these rules are built on.
    static constexpr struct {
        uint32_t first;
        std::string_view keys;
    } kRows[] = {{2, "1234567890"}, {16, "qwertyuiop"}, {30, "asdfghjkl"}, {44, "zxcvbnm"}};
    for (const auto& row : kRows) {
        // The first test keeps the unsigned subtraction from wrapping. Code 18 is offset 2 in the
        // row starting at 16, an "e"; code 12 is past the end of the digits and matches no row.
        if (evdevCode >= row.first && evdevCode - row.first < row.keys.size())
            return static_cast<char32_t>(row.keys[evdevCode - row.first]);
    }
    return 0;
}

KeyResult KeyChoice(const std::vector<MenuEntry>& entries, int current, char32_t typed) {
    auto fold = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; };
    std::vector<int> matches;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        if (!e.enabled || e.keyIndex < 0 || static_cast<std::size_t>(e.keyIndex) >= e.caption.size())
            continue;
        // keyIndex counts bytes in the caption. The unsigned cast keeps a byte above 127 from
        // being sign-extended into a huge code.
        auto letter = static_cast<unsigned char>(e.caption[static_cast<std::size_t>(e.keyIndex)]);
        if (fold(letter) == fold(typed)) matches.push_back(static_cast<int>(i));
    }
    if (matches.empty()) return {};
    if (matches.size() == 1) return {matches.front(), true};
    // Matches are in ascending order, so the first one past the highlight is the next, and past
    // the last it wraps: with matches 1 and 4, 1 leads to 4, and 4 or no highlight to 1.
    for (int i : matches)
        if (i > current) return {i, false};
    return {matches.front(), false};
}

KeyAction OnKey(const std::vector<MenuEntry>& entries, int highlight, Key key, char32_t typed) {
    using A = KeyAction;
    switch (key) {
    case Key::Escape:
        return {A::Close, -1};
    case Key::Up:
        return {A::Highlight, Step(entries, highlight, -1)};
    case Key::Down:
        return {A::Highlight, Step(entries, highlight, +1)};
    case Key::Home:
        // Home and End pass -1 to Step rather than an end index, so that a disabled item at the
        // end is skipped.
        return {A::Highlight, Step(entries, -1, +1)};
    case Key::End:
        return {A::Highlight, Step(entries, -1, -1)};
    case Key::Enter:
        // Without a usable highlight, Enter does nothing and the menu stays open.
        if (highlight >= 0 && static_cast<std::size_t>(highlight) < entries.size() &&
            entries[static_cast<std::size_t>(highlight)].enabled)
            return {A::Close, highlight};
        return {};
    case Key::Other:
        break;
    }
    if (!typed) return {};
    KeyResult r = KeyChoice(entries, highlight, typed);
    if (r.index < 0) return {};
    return {r.choose ? A::Close : A::Highlight, r.index};
}

}  // namespace menu

namespace tooltip {

Point Place(Point pointer, Size size, const Rect& owner, const Rect& monitor, int cursorHeight) {
    int x = pointer.x;
    int y = pointer.y + cursorHeight;
    // Leaves two pixels between tooltip and icon. With the monitor's bottom at 1080, the pointer
    // at 1070, a cursor of 24 and a height of 20, 1094 does not fit; an owner top of 1056 gives
    // 1056 - 20 - 2 = 1034.
    if (y + size.height > monitor.bottom) y = std::min(pointer.y, owner.top) - size.height - 2;
    x = std::max(monitor.left, std::min(x, monitor.right - size.width));
    y = std::max(monitor.top, std::min(y, monitor.bottom - size.height));
    return {x, y};
}

}  // namespace tooltip

namespace tray {

namespace {

// For each destination index along one axis: the source indices it draws on
// and their weights (summing to one).
struct Tap {
    int first = 0;
    std::vector<double> weights;
};

// Each destination pixel covers a window of the source at least one pixel wide, and a source pixel
// weighs as much as it overlaps that window. From 4 to 2, pixel 0 covers 0..2 and takes two
// halves; from 2 to 4, pixel 1 covers 0.25..1.25 and takes 0.75 and 0.25. Both sizes must be
// positive.
std::vector<Tap> Taps(int from, int to) {
    std::vector<Tap> taps(static_cast<std::size_t>(to));
    double ratio = static_cast<double>(from) / to;
    double half = std::max(1.0, ratio) / 2;
    for (int i = 0; i < to; ++i) {
        double centre = (i + 0.5) * ratio;
        double lo = std::max(0.0, centre - half);
        double hi = std::min(static_cast<double>(from), centre + half);
        Tap& tap = taps[static_cast<std::size_t>(i)];
        tap.first = static_cast<int>(std::floor(lo));
        // The -1 leaves out a pixel that begins exactly where the window ends.
        int last = std::min(from - 1, static_cast<int>(std::ceil(hi)) - 1);
        double total = 0;
        for (int s = tap.first; s <= last; ++s) {
            double w = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
            tap.weights.push_back(std::max(0.0, w));
            total += tap.weights.back();
        }
        // At the borders the window is cut short, so the weights are divided by their total;
        // otherwise the edge pixels would fade.
        for (double& w : tap.weights) w /= total;
    }
    return taps;
}

// Premultiplied channels a, r, g, b as doubles.
struct Px {
    double a = 0, r = 0, g = 0, b = 0;
};

// Alpha becomes 0..1 while the colours keep their 0..255 scale, times alpha; Resample's last step
// depends on this.
Px Load(Argb p) {
    double a = (p >> 24 & 0xFF) / 255.0;
    return Px{a, (p >> 16 & 0xFF) * a, (p >> 8 & 0xFF) * a, (p & 0xFF) * a};
}

// One tap's weighted sum of the pixels `at(source index)` gives.
template <class At>
Px WeightedSum(const Tap& tap, At at) {
    Px sum;
    for (std::size_t k = 0; k < tap.weights.size(); ++k) {
        Px p = at(tap.first + static_cast<int>(k));
        double w = tap.weights[k];
        sum.a += p.a * w;
        sum.r += p.r * w;
        sum.g += p.g * w;
        sum.b += p.b * w;
    }
    return sum;
}

}  // namespace

Rect FitImage(Size image, Size box) {
    if (image.width <= 0 || image.height <= 0 || box.width <= 0 || box.height <= 0) return {};
    int w = box.width;
    // Adding half the divisor rounds to nearest. A 32x16 image in a 24x24 box gets h = 400 / 32 =
    // 12 and lands at {0, 6, 24, 18}.
    int h = (image.height * box.width + image.width / 2) / image.width;
    if (h > box.height) {
        h = box.height;
        w = (image.width * box.height + image.height / 2) / image.height;
    }
    // A very long, thin image can round to zero: 100x1 in a box 24 wide gives 74 / 100 = 0.
    w = std::max(1, w);
    h = std::max(1, h);
    int left = (box.width - w) / 2;
    int top = (box.height - h) / 2;
    return {left, top, left + w, top + h};
}

Bitmap Resample(const Bitmap& src, Size size) {
    Bitmap out;
    if (src.Empty() || size.width <= 0 || size.height <= 0) return out;
    out.width = size.width;
    out.height = size.height;
    // An equal size is copied as it is, which keeps each pixel exact, including the colour bits of
    // transparent ones.
    if (src.width == size.width && src.height == size.height) {
        out.pixels = src.pixels;
        return out;
    }
    std::vector<Tap> xs = Taps(src.width, size.width);
    std::vector<Tap> ys = Taps(src.height, size.height);

    // Horizontal pass over every source row, then vertical into the result.
    std::vector<Px> wide(static_cast<std::size_t>(size.width) * src.height);
    // The intermediate image already has the new width but still the old height, so the second
    // pass can take its weights down each column.
    for (int y = 0; y < src.height; ++y) {
        const Argb* row = &src.pixels[static_cast<std::size_t>(y) * src.width];
        for (int x = 0; x < size.width; ++x) {
            wide[static_cast<std::size_t>(y) * size.width + x] =
                WeightedSum(xs[static_cast<std::size_t>(x)], [&](int s) { return Load(row[s]); });
        }
    }
    out.pixels.resize(static_cast<std::size_t>(size.width) * size.height);
    auto channel = [](double v) { return static_cast<Argb>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < size.height; ++y) {
        const Tap& tap = ys[static_cast<std::size_t>(y)];
        for (int x = 0; x < size.width; ++x) {
            Px sum = WeightedSum(tap, [&](int s) { return wide[static_cast<std::size_t>(s) * size.width + x]; });
            Argb pixel = 0;
            // Dividing by alpha undoes the premultiplication, so zero alpha has to stay out and
            // gives a fully transparent pixel. Half opaque red and half transparent sum to a = 0.5
            // and r = 127.5, which gives 0x80FF0000: red stays 255.
            if (sum.a > 0) {
                pixel = channel(sum.a * 255) << 24 | channel(sum.r / sum.a) << 16 |
                        channel(sum.g / sum.a) << 8 | channel(sum.b / sum.a);
            }
            out.pixels[static_cast<std::size_t>(y) * size.width + x] = pixel;
        }
    }
    return out;
}

}  // namespace tray

}  // namespace kit::lnx
