// The Win32 backend's pure rules, checked on the build machine: the text
// the wide-character API gets, menu captions with their key letters, the
// coordinates of an absolute SendInput move, the start-up show mode, and
// the pixel formats handed to GDI.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/platform/win32/win32_rules.h"

namespace kit::win32 {
namespace {

TEST(Utf8ToUtf16, ConvertsWellFormedTextAndReplacesEachMalformedSequence) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"Esci", u"Esci"},
        {"\xC2\xA9 2026", u"\u00A9 2026"},                    // two-byte
        {"\xE2\x82\xAC", u"\u20AC"},                          // three-byte
        {"\xF0\x9F\x96\xB1", u"\U0001F5B1"},                  // four-byte: a surrogate pair
        {"a\x80" "b", u"a\uFFFDb"},                           // stray continuation
        {"\xC3", u"\uFFFD"},                                  // truncated at the end
        {"\xE2\x82" "A", u"\uFFFDA"},                         // truncated before ASCII
        {"\xC0\xAF", u"\uFFFD"},                              // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD"},                          // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},                      // above U+10FFFF
        {"\xFF\xFE", u"\uFFFD\uFFFD"},                        // never valid
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)}, // NUL kept
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Utf16ToUtf8, RoundTripsAndReplacesUnpairedSurrogates) {
    for (std::string text : {"", "C:\\Programmi\\sveglo.exe", "\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x96\xB1"})
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    EXPECT_EQ(Utf16ToUtf8(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
}

TEST(TruncateUtf16, CutsAtTheLimitWithoutSplittingAPair) {
    const std::u16string pair = u"\U0001F5B1";
    struct Case {
        std::u16string in;
        std::size_t max;
        std::u16string out;
    } cases[] = {
        {u"sveglo", 127, u"sveglo"},
        {std::u16string(127, u'x'), 127, std::u16string(127, u'x')},
        {std::u16string(200, u'x'), 127, std::u16string(127, u'x')},
        {std::u16string(126, u'x') + pair, 127, std::u16string(126, u'x')},  // pair would straddle
        {std::u16string(125, u'x') + pair + u"y", 127, std::u16string(125, u'x') + pair},
        {pair, 1, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(TruncateUtf16(c.in, c.max), c.out) << c.in.size() << "/" << c.max;
}

TEST(MenuItemText, MarksTheKeyLetterAndDoublesLiteralAmpersands) {
    struct Case {
        std::string caption;
        int keyIndex;
        std::string out;
    } cases[] = {
        {"Esci", 0, "&Esci"},
        {"Sveglo v1", 0, "&Sveglo v1"},
        {"Sveglo v1", 8, "Sveglo v&1"},
        {"Esci", -1, "Esci"},
        {"Esci", 4, "Esci"},                 // past the end
        {"Esci", 99, "Esci"},
        {"A & B", 4, "A && &B"},
        {"A & B", 2, "A && B"},              // the key cannot be the ampersand itself
        {"\xC3\x88sci", 0, "&\xC3\x88sci"},  // a key letter of two bytes
        {"\xC3\x88sci", 1, "\xC3\x88sci"},   // inside that letter: nothing marked
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MenuItemText(c.caption, c.keyIndex), c.out) << c.caption << " @" << c.keyIndex;
}

// The system turns the normalised value back into a pixel by
// value * extent / 65536, rounded down.
int32_t BackToPixel(int32_t value, int32_t origin, int32_t extent) {
    return origin + static_cast<int32_t>((int64_t{value} * extent) >> 16);
}

TEST(NormaliseAbsolute, LandsOnEveryPixelOfCommonDesktops) {
    struct Desktop {
        int32_t origin, extent;
    } desktops[] = {{0, 1920}, {0, 1080}, {0, 1280}, {0, 1024}, {-1920, 3840}, {0, 7680}, {-1080, 2160},
                    {0, 1}, {0, 3}, {0, 65536}};
    for (const Desktop& d : desktops)
        for (int32_t pixel = d.origin; pixel < d.origin + d.extent; ++pixel) {
            int32_t v = NormaliseAbsolute(pixel, d.origin, d.extent);
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 65535);
            ASSERT_EQ(BackToPixel(v, d.origin, d.extent), pixel) << d.origin << "+" << d.extent;
        }
}

TEST(NormaliseAbsolute, PinsPixelsOffTheDesktopToItsEdges) {
    struct Case {
        int32_t pixel, origin, extent, value;
    } cases[] = {
        {1920, 0, 1920, 65502},   // one past the right edge: the last column
        {-1, 0, 1920, 0},
        {-1921, -1920, 3840, 0},
        {INT32_MAX, 0, 1920, 65502},
        {INT32_MIN, 0, 1920, 0},
        {5, 0, 0, 0},              // no desktop at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormaliseAbsolute(c.pixel, c.origin, c.extent), c.value) << c.pixel;
}

TEST(ShowModeFromStartup, HonoursTheLaunchersRequestOnlyWhenItMadeOne) {
    constexpr uint32_t useShowWindow = 1;
    struct Case {
        uint32_t flags;
        uint16_t show;
        ShowMode mode;
    } cases[] = {
        {useShowWindow, 1, ShowMode::Normal},               // SW_SHOWNORMAL
        {useShowWindow, 3, ShowMode::Maximized},            // SW_SHOWMAXIMIZED
        {useShowWindow, 2, ShowMode::MinimizedNoActivate},  // SW_SHOWMINIMIZED
        {useShowWindow, 7, ShowMode::MinimizedNoActivate},  // SW_SHOWMINNOACTIVE
        {useShowWindow, 0, ShowMode::Normal},               // SW_HIDE is not obeyed
        {useShowWindow, 10, ShowMode::Normal},              // SW_SHOWDEFAULT
        {0, 3, ShowMode::Normal},                           // no request: the value is noise
        {0x100, 3, ShowMode::Normal},                       // other flags only
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShowModeFromStartup(c.flags, c.show), c.mode) << c.flags << "/" << c.show;
}

TEST(Premultiply, ScalesEachColourByItsAlpha) {
    std::vector<Argb> in = {0xFFFF8000, 0x00FFFFFF, 0x80FF8040, 0x01FFFFFF, 0x00000000};
    std::vector<uint32_t> out = {0xFFFF8000, 0x00000000, 0x80804020, 0x01010101, 0x00000000};
    EXPECT_EQ(Premultiply(in), out);
}

TEST(ColorRef, SwapsRedAndBlueAndMakesTheColourOpaque) {
    struct Case {
        uint32_t colorRef;
        Argb argb;
    } cases[] = {{0x00F0F0F0, 0xFFF0F0F0}, {0x00000000, 0xFF000000}, {0x00112233, 0xFF332211}, {0x000000FF, 0xFFFF0000}};
    for (const Case& c : cases) {
        EXPECT_EQ(ColorRefToArgb(c.colorRef), c.argb);
        EXPECT_EQ(ArgbToColorRef(c.argb), c.colorRef);
    }
    EXPECT_EQ(ArgbToColorRef(0x80332211), 0x00112233u);  // alpha is dropped
}

}  // namespace
}  // namespace kit::win32
