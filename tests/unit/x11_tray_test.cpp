// The tray icon's picture arithmetic: where the image goes in the window the
// host gives, and how it is resampled to that size.
#include <gtest/gtest.h>

#include "kit/platform/linux/x11_rules.h"

using namespace kit::lnx;
using namespace kit::lnx::tray;

namespace {

Bitmap Make(int w, int h, std::vector<Argb> pixels) { return Bitmap{w, h, std::move(pixels)}; }

}  // namespace

TEST(TrayIcon, ImageFitsTheHostsSlotCentred) {
    struct Case { const char* what; Size image; Size box; Rect want; };
    const Case cases[] = {
        {"tint2 slot", {32, 32}, {22, 22}, {0, 0, 22, 22}},
        {"icewm slot", {32, 32}, {24, 24}, {0, 0, 24, 24}},
        {"wide slot", {32, 32}, {30, 22}, {4, 0, 26, 22}},
        {"tall slot", {32, 32}, {22, 27}, {0, 2, 22, 24}},
        {"wide image", {32, 16}, {22, 22}, {0, 5, 22, 16}},
        {"small image grows", {16, 16}, {24, 24}, {0, 0, 24, 24}},
        {"one pixel wide", {16, 16}, {1, 22}, {0, 10, 1, 11}},
        {"no image", {0, 0}, {22, 22}, {}},
        {"no window", {32, 32}, {0, 22}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(FitImage(c.image, c.box), c.want) << c.what;
}

TEST(TrayIcon, ResampleAveragesAreasAndInterpolatesEnlargements) {
    const Argb K = 0xFF000000, W = 0xFFFFFFFF;
    struct Case { const char* what; Bitmap src; Size size; std::vector<Argb> want; };
    const Case cases[] = {
        {"same size is a copy", Make(2, 1, {0x80123456, K}), {2, 1}, {0x80123456, K}},
        {"checkerboard halves to grey", Make(4, 4, {K, W, K, W, W, K, W, K, K, W, K, W, W, K, W, K}), {2, 2},
         {0xFF808080, 0xFF808080, 0xFF808080, 0xFF808080}},
        // Transparent pixels weigh nothing in the colour: the edge stays red.
        {"alpha-weighted", Make(2, 2, {0xFFFF0000, 0x00000000, 0xFFFF0000, 0x000000FF}), {1, 1}, {0x80FF0000}},
        {"doubling is bilinear", Make(2, 1, {K, W}), {4, 1}, {K, 0xFF404040, 0xFFBFBFBF, W}},
        {"all transparent", Make(2, 2, {0, 0, 0, 0}), {1, 1}, {0}},
    };
    for (const auto& c : cases) {
        Bitmap got = Resample(c.src, c.size);
        EXPECT_EQ(got.width, c.size.width) << c.what;
        EXPECT_EQ(got.height, c.size.height) << c.what;
        EXPECT_EQ(got.pixels, c.want) << c.what;
    }
}

TEST(TrayIcon, ResampleKeepsFlatAreasExactAndEdgesSoft) {
    // An icon-like picture: a 16x16 filled square with a one-pixel outline,
    // centred in 32x32 transparency, brought down to a 22 px slot.
    const Argb fill = 0xFFC6D8F1, outline = 0xFF385D8A;
    Bitmap icon = Make(32, 32, std::vector<Argb>(32 * 32, 0));
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x)
            icon.pixels[y * 32 + x] = (x == 8 || x == 23 || y == 8 || y == 23) ? outline : fill;
    Bitmap got = Resample(icon, {22, 22});
    auto at = [&](int x, int y) { return got.pixels[y * 22 + x]; };
    EXPECT_EQ(at(11, 11), fill);    // the middle is untouched by the filter
    EXPECT_EQ(at(0, 0), 0u);        // the corner stays clear
    Argb edge = at(5, 11);          // straddles the outline and the transparency
    EXPECT_GT(edge >> 24, 0u);
    EXPECT_LT(edge >> 24, 255u);
    EXPECT_EQ(edge & 0xFFFFFF, outline & 0xFFFFFF);  // no dark fringe from the clear pixels
    EXPECT_TRUE(Resample(Bitmap{}, {22, 22}).Empty());
    EXPECT_TRUE(Resample(icon, {0, 22}).Empty());
}
