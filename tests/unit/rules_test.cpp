// The layer's small rules, each as a table of cases.
#include <gtest/gtest.h>

#include "kit/core/rules.h"

using namespace kit::rules;
using kit::platform::Rect;

TEST(Rules, TitleFromExecutable) {
    struct Case { const char* path; const char* title; };
    const Case cases[] = {
        {"/usr/bin/sveglo", "sveglo"},
        {"NUDGE.EXE", "Nudge"},
        {"/opt/x/MyTool.v2.exe", "Mytool"},        // cut at the first dot
        {"/tmp/.hidden", ""},                       // empty title
        {"/tmp/\xC3\x89TOILE.exe", "\xC3\x89toile"},  // first character kept as it is
        {"/tmp/AB\xC3\x89", "Ab\xC3\xA9"},            // Latin-1 letters lowered too
        {"/tmp/S\xC5\x81ONCE", "S\xC5\x82once"},      // SŁONCE: Latin Extended
        {"/tmp/\xD0\x9C\xD0\xAB\xD0\xA8\xD0\x9A\xD0\x90", "\xD0\x9C\xD1\x8B\xD1\x88\xD0\xBA\xD0\xB0"},  // МЫШКА: Cyrillic
        {"/tmp/X\xC4\xB0", "Xi\xCC\x87"},             // İ lowers to two characters, in every locale
        // ΟΔΥΣΣΕΥΣ: the sigma that ends the word takes its final form.
        {"/tmp/\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3",
         "\xCE\x9F\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x82"},
        {"/tmp/A\xF0\x90\x90\x80", "A\xF0\x90\x90\xA8"},  // Deseret, beyond the first plane
        {"/tmp/AB\xC9Z", "Ab\xC9z"},                   // a stray byte stays as it was
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(TitleFromExecutable(c.path), c.title) << c.path;
}

TEST(Rules, FolderSeparatorsFollowThePlatform) {
    const std::string_view onLinux = "/", onWindows = "\\/";
    EXPECT_EQ(TitleFromExecutable("/opt/A\\B.exe", onLinux), "A\\b");   // a file name on Linux
    EXPECT_EQ(TitleFromExecutable("C:\\Programs\\sveglo.exe", onWindows), "sveglo");
    EXPECT_EQ(TitleFromExecutable("C:/Programs/SVEGLO.exe", onWindows), "Sveglo");
}

TEST(Rules, TruncateUtf8KeepsWholeCharacters) {
    EXPECT_EQ(TruncateUtf8("abc", 127), "abc");
    EXPECT_EQ(TruncateUtf8(std::string(200, 'x'), 127).size(), 127u);
    // 127 two-byte characters fit; the 128th is dropped whole.
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "\xC3\xA8";
    EXPECT_EQ(TruncateUtf8(accented, 127).size(), 254u);
}

TEST(Rules, ErrorBoxTextAddsFullStopAfterCharactersSortingAfterDot) {
    struct Case { const char* message; const char* text; };
    const Case cases[] = {
        {"Not enough timers available", "Not enough timers available."},
        {"Done.", "Done."},
        {"Really?", "Really?."},     // '?' sorts after '.'
        {"Stop!", "Stop!"},          // '!' sorts before '.'
        {"(see above)", "(see above)"},
        {"value -", "value -"},      // '-' sorts before '.'
        {"path /", "path /."},       // '/' sorts after '.'
        {"", ""},
        {"Perch\xC3\xA9", "Perch\xC3\xA9."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.text) << c.message;
}

TEST(Rules, MulDivRoundsToNearest) {
    struct Case { int v, m, d, want; };
    const Case cases[] = {
        {241, 192, 96, 482}, {76, 120, 96, 95}, {17, 144, 96, 26}, {-11, 144, 96, -17},
        {-11, 120, 96, -14}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {7, 3, 0, -1}, {46, 96, 96, 46},
    };
    for (const auto& c : cases) EXPECT_EQ(MulDiv(c.v, c.m, c.d), c.want) << c.v << "*" << c.m << "/" << c.d;
}

TEST(Rules, CentreInWorkArea) {
    struct Case { Rect area; int w, h; int x, y; };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, 241, 76, 839, 482},
        {{0, 0, 1920, 1080}, 482, 152, 719, 464},
        {{1920, 24, 3200, 1024}, 241, 76, 2439, 486},      // second monitor, panel on top
        {{-1280, 0, 0, 1024}, 241, 76, -761, 474},         // monitor left of the primary
        {{-1280, -200, 0, 824}, 241, 77, -761, 273},
        {{0, 0, 200, 50}, 241, 76, 0, 0},                  // larger than the area: top-left kept
        {{100, 30, 300, 80}, 241, 76, 100, 30},
        {{0, 0, 1920, 1040}, 240, 75, 840, 482},
    };
    for (const auto& c : cases) {
        auto p = CentreIn(c.area, c.w, c.h);
        EXPECT_EQ(p.x, c.x) << c.area.left << "," << c.area.top;
        EXPECT_EQ(p.y, c.y) << c.area.left << "," << c.area.top;
    }
}

TEST(Rules, MenuKeysTakeFirstFreeLetterOrDigit) {
    struct Case { std::vector<std::string> in, out; };
    const Case cases[] = {
        {{"Sveglo v1", "Esci"}, {"&Sveglo v1", "&Esci"}},
        {{"Save", "Settings", "sos"}, {"&Save", "S&ettings", "s&os"}},   // case-insensitive
        {{"-- x", "1st"}, {"-- &x", "&1st"}},                           // punctuation skipped
        {{"&Open", "Other"}, {"&Open", "O&ther"}},                       // explicit keys kept
        {{"Tom", "&Tim"}, {"&Tom", "&Tim"}},                             // only earlier items count
        {{"A", "a", "?"}, {"&A", "a", "?"}},                             // nothing left: no key
        {{"R&&D", "Run"}, {"&R&&D", "R&un"}},                            // literal ampersand
        {{"\xC3\x89t\xC3\xA9", "Esci"}, {"\xC3\x89&t\xC3\xA9", "&Esci"}},  // only A-Z letters
    };
    for (const auto& c : cases) EXPECT_EQ(AssignMenuKeys(c.in), c.out) << c.in[0];
}

TEST(Rules, StripKeyMarker) {
    EXPECT_EQ(StripKeyMarker("&Esci").text, "Esci");
    EXPECT_EQ(StripKeyMarker("&Esci").keyIndex, 0);
    EXPECT_EQ(StripKeyMarker("S&veglo").keyIndex, 1);
    EXPECT_EQ(StripKeyMarker("R&&D").text, "R&D");
    EXPECT_EQ(StripKeyMarker("R&&D").keyIndex, -1);
    EXPECT_EQ(StripKeyMarker("trailing&").text, "trailing&");
}

