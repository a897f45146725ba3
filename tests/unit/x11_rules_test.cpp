// The X11 backend's pure rules: reading Xft.dpi out of whatever a desktop
// put in RESOURCE_MANAGER, choosing a monitor, cutting the work area.
#include "kit/platform/linux/x11_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kit::platform::Rect;
namespace rules = kit::lnx::rules;

TEST(X11Rules, XftDpiFromResources) {
    struct Case {
        const char* resources;
        int dpi;
    };
    const Case cases[] = {
        {"", 96},
        {"Xft.dpi:\t192\n", 192},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
        {"Xft.dpi: 143.6", 144},               // rounded, no final newline
        {"Xft.dpi:\t96\nXft.dpi:\t144\n", 144},  // the last one wins
        {"  Xft.dpi  :  110  \n", 96},          // a leading blank makes another name
        {"Xft.dpi \t: 110\r\n", 110},
        {"*dpi:\t150\n", 96},                   // not the name Xft asks for
        {"Xft.dpix:\t150\nXXft.dpi:\t150\n", 96},
        {"Xft.dpi:\tlots\n", 96},
        {"Xft.dpi:\t150dpi\n", 96},
        {"Xft.dpi:\t-96\n", 96},
        {"Xft.dpi:\t0\n", 96},
        {"Xft.dpi:\t1e300\n", 96},
        {"Xft.dpi:\tnan\n", 96},
        {"Xft.dpi:\tinf\n", 96},
        {"Xft.dpi:\t960\n", 960},
        {"Xft.dpi:\t961\n", 96},
        {"Xft.dpi\n192\n", 96},
        {"Xft.dpi:\t192\0Xft.dpi:\t96", 192},  // c-string stops at the NUL
    };
    for (const Case& c : cases) EXPECT_EQ(rules::XftDpiFromResources(c.resources), c.dpi) << c.resources;

    // Bytes a broken client may leave there.
    std::string junk(4096, '\xff');
    junk[100] = ':';
    junk += "\nXft.dpi:\t72\n";
    EXPECT_EQ(rules::XftDpiFromResources(junk), 72);
    EXPECT_EQ(rules::XftDpiFromResources(std::string("Xft.dpi:\t1\0" "92\n", 14)), 96);
}

TEST(X11Rules, NearestMonitor) {
    // Primary first, as the backend lists them: a laptop panel and, to its
    // left, a larger monitor.
    const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {-2560, -200, 0, 1240}};
    struct Case {
        Rect r;
        int monitor;
    };
    const Case cases[] = {
        {{100, 100, 341, 176}, 0},
        {{-1000, 100, -759, 176}, 1},
        {{-100, 0, 60, 10}, 1},         // centre at -20: on the left one
        {{-120, 0, 120, 10}, 0},        // centre exactly on the seam belongs to the right
        {{5000, 500, 5010, 510}, 0},    // off every monitor: the nearest
        {{-9000, 500, -8990, 510}, 1},
        {{500, -5000, 510, -4990}, 1},  // far above: the left one reaches higher
        {{0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::NearestMonitor(monitors, c.r), c.monitor) << c.r.left << "," << c.r.top;

    EXPECT_EQ(rules::NearestMonitor({{200, 0, 300, 100}, {0, 0, 100, 100}}, {140, 40, 160, 60}), 0)
        << "halfway between two: the primary";
    EXPECT_EQ(rules::NearestMonitor({}, {0, 0, 10, 10}), -1);
    EXPECT_EQ(rules::NearestMonitor({{0, 0, 0, 0}, {10, 10, 20, 20}}, {0, 0, 1, 1}), 1) << "empty monitors skipped";
}

TEST(X11Rules, WorkAreaOn) {
    const Rect monitor{0, 0, 1024, 768};
    struct Case {
        std::vector<long> areas;
        long desktop;
        Rect expected;
    };
    const Case cases[] = {
        {{0, 0, 1024, 743}, 0, {0, 0, 1024, 743}},                        // a taskbar at the bottom
        {{0, 0, 1024, 743, 0, 25, 1024, 743}, 1, {0, 25, 1024, 768}},     // the current desktop's
        {{0, 0, 1024, 743}, 7, {0, 0, 1024, 743}},                        // no such desktop: the first
        {{0, 0, 1024, 743}, -1, {0, 0, 1024, 743}},
        {{0, 0, 3000, 743}, 0, {0, 0, 1024, 743}},                        // spans monitors: cut
        {{}, 0, monitor},
        {{0, 0, 1024}, 0, monitor},                                       // short
        {{0, 0, 0, 743}, 0, monitor},                                     // empty
        {{0, 0, -5, 743}, 0, monitor},
        {{2000, 0, 100, 100}, 0, monitor},                                // beside the monitor
        {{0, 0, 1L << 40, 743}, 0, monitor},                              // absurd
        {{-(1L << 40), 0, 100, 743}, 0, monitor},
    };
    for (const Case& c : cases) {
        Rect got = rules::WorkAreaOn(monitor, c.areas, c.desktop);
        EXPECT_EQ(got, c.expected) << "areas of " << c.areas.size() << ", desktop " << c.desktop;
    }
}

}  // namespace

namespace {

using kit::lnx::text::FontFileMetrics;
using kit::lnx::text::LineFor;
using kit::lnx::text::LineMetrics;

// Wine's Tahoma and Tahoma Bold: OS/2 win ascent and descent 2049 and 423,
// hhea ascender 1566 and line height 2048, of 2048 units.
constexpr FontFileMetrics kTahoma{2048, true, 2049, 423, 1566, 2048};

TEST(X11Rules, LinesAreMeasuredAsGdiMeasuresThem) {
    struct Case {
        const char* what;
        FontFileMetrics font;
        double em;
        LineMetrics want;
    };
    const LineMetrics xft{9, 12};  // what the rasteriser would say
    const Case cases[] = {
        // The label heights at 96, 120, 144 and 192 dpi: ascent and descent
        // are rounded each on its own (22 px: 22.01 + 4.54 -> 22 + 5).
        {"Tahoma 11 px", kTahoma, 11, {11, 13}},
        {"Tahoma 14 px", kTahoma, 14, {14, 17}},
        {"Tahoma 17 px", kTahoma, 17, {17, 21}},
        {"Tahoma 22 px", kTahoma, 22, {22, 27}},
        {"no OS/2 table: hhea", {2048, false, 0, 0, 1566, 2048}, 11, {8, 11}},
        {"empty win metrics: hhea", {2048, true, 0, 0, 1566, 2048}, 11, {8, 11}},
        {"neither: the rasteriser's", {2048, false, 0, 0, 0, 0}, 11, xft},
        {"no em", {0, true, 2049, 423, 1566, 2048}, 11, xft},
        {"no size", kTahoma, 0, xft},
        {"a descent larger than the line", {1000, true, -900, 950, 0, 0}, 10, {1, 1}},
        {"absurd figures stay bounded", {1, true, 65535, 65535, 0, 0}, 1000, {1000000, 2000000}},
    };
    for (const auto& c : cases) {
        LineMetrics got = LineFor(c.font, c.em, xft);
        EXPECT_EQ(got.baseline, c.want.baseline) << c.what;
        EXPECT_EQ(got.height, c.want.height) << c.what;
    }
}

}  // namespace

TEST(X11Rules, TextForACoreFontIsLatin1) {
    EXPECT_EQ(kit::lnx::text::ToLatin1("Esci"), "Esci");
    EXPECT_EQ(kit::lnx::text::ToLatin1("Perch\xC3\xA9 \xC2\xA9"), "Perch\xE9 \xA9");
    EXPECT_EQ(kit::lnx::text::ToLatin1("\xD0\x9C\xE2\x82\xAC."), "??.");    // Cyrillic, the euro sign
    EXPECT_EQ(kit::lnx::text::ToLatin1("a\xFF" "b\xC3"), "a?b?");          // not UTF-8
}

TEST(X11Rules, WinesTahomaBoldIsEmboldenedWhereItHasNoBitmap) {
    using kit::lnx::text::OutlinesLackWeight;
    struct Case {
        const char* file;
        std::vector<int> strikes;
        int pixels;
        bool want;
    };
    const Case cases[] = {
        {"/usr/share/wine/fonts/tahomabd.ttf", {11, 13, 16}, 11, false},   // its own bitmap
        {"/usr/share/wine/fonts/tahomabd.ttf", {11, 13, 16}, 22, true},    // outlines only
        {"/usr/share/wine/fonts/tahomabd.ttf", {}, 11, true},
        {"/usr/share/wine/fonts/tahoma.ttf", {11}, 22, false},            // the regular face
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", {}, 22, false},
        {"/elsewhere/usr/share/wine/fonts/tahomabd.ttf", {}, 22, false},
        {"", {}, 22, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutlinesLackWeight(c.file, c.strikes, c.pixels), c.want) << c.file << " at " << c.pixels;
}
