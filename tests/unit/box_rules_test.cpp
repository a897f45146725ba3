// The error box's rules (box_rules.h), shared by the X11 and the Wayland
// box, with a font whose every character is 6 px wide and whose line is
// 13 px high.
#include "kit/platform/linux/box_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kit::lnx::box;

Size Fixed(const std::string& utf8, const FontSpec& font) {
    return {static_cast<int>(utf8.size()) * 6 * font.pixelHeight / 11, 13 * font.pixelHeight / 11};
}

TEST(BoxRules, TextIsWrappedAtSpacesToTheWidthGiven) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"uno due tre", 1000, {"uno due tre"}},
        {"uno due tre", 42, {"uno due", "tre"}},          // "uno due" is 42 px
        {"uno due tre", 41, {"uno", "due", "tre"}},
        {"lunghissima parola", 30, {"lunghissima", "parola"}},   // a word wider than a line stands alone
        {"riga\n\naltra", 1000, {"riga", "", "altra"}},  // an empty paragraph stays
        {"  spazi   doppi\t tab ", 1000, {"spazi doppi tab"}},
        {"fine\n", 1000, {"fine"}},                     // a last break opens no paragraph
        {"", 1000, {""}},
    };
    FontSpec font{"Tahoma", 11, false, false};
    for (const Case& c : cases) EXPECT_EQ(Wrap(c.text, c.width, font, Fixed), c.want) << c.text;
}

TEST(BoxRules, TheBoxIsLaidOutAsAClassicMessageBox) {
    // One short line: the box is its minimum width, the sign beside the
    // text, the button in the bottom-right corner of the strip.
    Layout l = LayoutFor("Errore", 96, Fixed);
    EXPECT_EQ(l.size, (Size{220, 56 + 45}));
    EXPECT_EQ(l.panelHeight, 56);
    EXPECT_EQ(l.textAt, (Point{54, 12 + (32 - 13) / 2}));
    EXPECT_EQ(l.button, (Rect{220 - 12 - 75, 67, 220 - 12, 90}));
    EXPECT_EQ(l.sign.width, 32);

    // A long text wraps at 420 px and widens the box to fit it.
    std::string words;
    for (int i = 0; i < 30; ++i) words += "parola ";
    l = LayoutFor(words, 96, Fixed);
    ASSERT_GT(l.lines.size(), 1u);
    EXPECT_LE(l.size.width, 54 + 420 + 24);
    EXPECT_EQ(l.panelHeight, 13 * static_cast<int>(l.lines.size()) + 24);

    // At 192 dpi every length doubles.
    Layout big = LayoutFor("Errore", 192, Fixed);
    EXPECT_EQ(big.size, (Size{440, 202}));
    EXPECT_EQ(big.font.pixelHeight, 22);
    EXPECT_EQ(big.sign.width, 64);
}

TEST(BoxRules, ABufferScaleDividesTheBoxsSize) {
    for (int scale : {1, 2, 3, 4}) {
        for (const char* text : {"Errore", "Un testo un po' piu' lungo di una riga sola, che va a capo", "x\ny\nz"}) {
            Layout l = LayoutFor(text, 96 * scale, Fixed, scale);
            EXPECT_EQ(l.size.width % scale, 0) << text << " at " << scale;
            EXPECT_EQ(l.size.height % scale, 0) << text << " at " << scale;
            EXPECT_EQ(l.button.right, l.size.width - l.pad) << "the button keeps to the right edge";
            Frame f = FrameFor(l.size, 96 * scale);
            EXPECT_EQ(f.outer.width % scale, 0);
            EXPECT_EQ(f.outer.height % scale, 0);
        }
    }
}

TEST(BoxRules, EnterEscapeAndSpaceDismissTheBox) {
    struct Case {
        uint32_t code;
        bool dismisses;
    };
    const Case cases[] = {{28, true}, {96, true}, {1, true}, {57, true},      // Enter, keypad Enter, Esc, Space
                          {30, false}, {15, false}, {0, false}, {0xFFFFFFFF, false}};  // A, Tab, nothing, junk
    for (const Case& c : cases) EXPECT_EQ(DismissKey(c.code), c.dismisses) << c.code;
}

TEST(BoxRules, TheOwnFrameHasATitleBarWithACloseButton) {
    Frame f = FrameFor({220, 101}, 96);
    EXPECT_EQ(f.outer, (Size{222, 133}));
    EXPECT_EQ(f.content, (Point{1, 31}));
    struct Case {
        Point p;
        Part want;
    };
    const Case cases[] = {
        {{0, 0}, Part::Border},       {{221, 132}, Part::Border},  {{10, 10}, Part::Title},
        {{174, 1}, Part::Title},      {{175, 1}, Part::Close},     {{220, 30}, Part::Close},
        {{1, 31}, Part::Content},     {{220, 131}, Part::Content}, {{-5, 40}, Part::Border},
        {{500, 500}, Part::Border},
    };
    for (const Case& c : cases) EXPECT_EQ(HitTest(f, c.p), c.want) << c.p.x << "," << c.p.y;
}

TEST(BoxRules, OnlyTheButtonIsTheButton) {
    Layout l = LayoutFor("Errore", 96, Fixed);
    EXPECT_TRUE(OnButton(l, {l.button.left, l.button.top}));
    EXPECT_TRUE(OnButton(l, {l.button.right - 1, l.button.bottom - 1}));
    EXPECT_FALSE(OnButton(l, {l.button.right, l.button.top}));
    EXPECT_FALSE(OnButton(l, {l.button.left - 1, l.button.top}));
    EXPECT_FALSE(OnButton(l, {20, 20}));
}

}  // namespace
