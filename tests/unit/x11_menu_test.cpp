// The popup menu's rules: where it opens, what is under the pointer, what the
// keys do (the same on X11 and Wayland); and where the tray icon's tooltip goes.
#include <gtest/gtest.h>

#include "kit/platform/linux/x11_rules.h"

using namespace kit::lnx;
using kit::platform::MenuEntry;
using kit::platform::Point;
using kit::platform::Rect;
using kit::platform::Size;

namespace {

// Left, top, right, bottom, with right and bottom just outside: a menu 120 wide at x 1800 ends at
// 1920 and still fits.
const Rect kScreen{0, 0, 1920, 1080};

// The program's own menu: a bold, disabled title and one command.
const std::vector<MenuEntry> kTrayMenu = {
    {"Sveglo v1", 0, true, false},
    {"Esci", 0, false, true},
};

}  // namespace

TEST(Menu, OpensAwayFromTheMonitorsEdges) {
    struct Case { const char* what; Point at; Size size; Rect monitor; Point want; };
    // Each axis is settled by itself. At x 1900 a width of 120 would reach 2020, so the menu opens
    // leftward at 1780. If that leaves the monitor on the other side, its left or top edge is
    // taken: 50 - 80 is -30, so y is 0.
    const Case cases[] = {
        {"room everywhere", {500, 500}, {120, 52}, kScreen, {500, 500}},
        {"just fits", {1800, 1028}, {120, 52}, kScreen, {1800, 1028}},
        {"right edge: leftward", {1900, 500}, {120, 52}, kScreen, {1780, 500}},
        {"bottom edge: upward", {500, 1070}, {120, 52}, kScreen, {500, 1018}},
        {"tray corner: both", {1919, 1079}, {120, 52}, kScreen, {1799, 1027}},
        {"second monitor", {3830, 10}, {120, 52}, {1920, 0, 3840, 1080}, {3710, 10}},
        {"no room either way: top", {10, 50}, {120, 80}, {0, 0, 1920, 100}, {10, 0}},
        {"left of the monitor", {-5, 10}, {120, 52}, kScreen, {0, 10}},
        {"wider than the monitor", {100, 10}, {300, 52}, {0, 0, 200, 400}, {0, 10}},
    };
    for (const auto& c : cases) {
        Point got = menu::Place(c.at, c.size, c.monitor);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(Menu, SizeFollowsTheWidestCaptionAndTheResolution) {
    struct Case { int dpi; std::vector<int> widths; Size want; };
    // At 96 dpi a row is 22 high with 4 above and below, so two rows give 52 and none gives 8. At
    // 144 dpi each measure is rounded on its own: frame and padding make 7 a side, and 66 + 14 is
    // 80, where scaling the finished 52 would give 78.
    const Case cases[] = {
        {96, {30, 22}, {96, 52}},       // narrow captions: the minimum width
        {96, {100, 22}, {152, 52}},     // 28 + 100 + 24
        {96, {}, {96, 8}},
        {192, {104, 44}, {208, 104}},   // everything doubles
        {144, {60, 33}, {144, 80}},     // items 33, frame 2, padding 5 (rounded)
    };
    for (const auto& c : cases) {
        EXPECT_EQ(menu::MenuSize(c.widths, menu::MetricsFor(c.dpi)), c.want) << c.dpi << " dpi";
    }
}

TEST(Menu, PointerFindsTheItemUnderIt) {
    const menu::Metrics m = menu::MetricsFor(96);
    const int width = 96;  // items span x 4..91, y 4..47 (two rows of 22)
    struct Case { Point p; int want; };
    // The row is the distance from the first row divided by 22: y 25 gives 21 / 22, row 0, and y
    // 26 gives row 1. The top edge needs its own check, because -1 / 22 is also 0 in C++ and y 3
    // would hit the first row.
    const Case cases[] = {
        {{10, 4}, 0}, {{10, 25}, 0}, {{10, 26}, 1}, {{91, 47}, 1},
        {{10, 3}, -1},   // top padding
        {{10, 48}, -1},  // bottom padding
        {{3, 10}, -1},   // left frame and padding
        {{92, 10}, -1},  // right padding
        {{-40, 10}, -1}, {{10, -5}, -1}, {{10, 500}, -1},  // outside (grabbed pointer)
    };
    for (const auto& c : cases)
        EXPECT_EQ(menu::ItemAt(c.p, 2, width, m), c.want) << c.p.x << "," << c.p.y;
    // Without entries a point that would lie in the first row hits nothing.
    EXPECT_EQ(menu::ItemAt({10, 10}, 0, width, m), -1);
    // The second row starts at 4 + 22. Right and bottom are exclusive, in step with the hits
    // above: 91, 47 is inside, while x 92 and y 48 are outside.
    EXPECT_EQ(menu::ItemRect(1, width, m), (Rect{4, 26, 92, 48}));
}

TEST(Menu, ArrowKeysSkipDisabledItemsAndWrap) {
    const std::vector<MenuEntry> three = {{"Uno", 0}, {"Due", 0}, {"Tre", 0}};
    const std::vector<MenuEntry> middleOff = {{"Uno", 0}, {"Due", 0, false, false}, {"Tre", 0}};
    const std::vector<MenuEntry> allOff = {{"Uno", 0, false, false}, {"Due", 0, false, false}};
    struct Case { const char* what; const std::vector<MenuEntry>& entries; int from; int dir; int want; };
    // From -1, down begins at the first entry and up at the last. With one enabled entry the
    // search passes the title and comes back to where it began, so 1 leads to 1. With none enabled
    // it must end after one round and give -1.
    const Case cases[] = {
        {"down from nothing", kTrayMenu, -1, +1, 1},
        {"up from nothing", kTrayMenu, -1, -1, 1},
        {"down past the title", kTrayMenu, 1, +1, 1},
        {"up past the title", kTrayMenu, 1, -1, 1},
        {"down", three, 0, +1, 1},
        {"down wraps", three, 2, +1, 0},
        {"up wraps", three, 0, -1, 2},
        {"skips the middle", middleOff, 0, +1, 2},
        {"skips the middle upward", middleOff, 2, -1, 0},
        {"nothing enabled", allOff, -1, +1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(menu::Step(c.entries, c.from, c.dir), c.want) << c.what;
    // An empty menu has no size to wrap by, so it must be answered before any wrapping.
    EXPECT_EQ(menu::Step({}, -1, +1), -1);
}

TEST(Menu, KeyLetterChoosesOrCyclesSharedLetters) {
    const std::vector<MenuEntry> shared = {{"Apri", 0}, {"Aiuto", 0}, {"Esci", 0}};
    // Three odd keys: none at all, 9 in a caption of five letters, and 5, which is the digit in
    // "Voce 2". Typing n finds nothing although "Nessuna" begins with it: only the marked
    // character counts.
    const std::vector<MenuEntry> odd = {{"Nessuna", -1}, {"Fuori", 9}, {"Voce 2", 5}};
    struct Case {
        const char* what; const std::vector<MenuEntry>& entries; int current; char32_t key;
        int index; bool choose;
    };
    // The search starts after the current entry and wraps, so a repeated letter walks through the
    // entries sharing it: from 0 to 1, from 1 back to 0. Such a letter only moves the highlight;
    // one that belongs to a single enabled entry chooses it.
    const Case cases[] = {
        {"key letter chooses", kTrayMenu, -1, U'e', 1, true},
        {"either case", kTrayMenu, -1, U'E', 1, true},
        {"disabled item's letter", kTrayMenu, -1, U's', -1, false},
        {"no such letter", kTrayMenu, -1, U'x', -1, false},
        {"shared: first", shared, -1, U'a', 0, false},
        {"shared: next", shared, 0, U'A', 1, false},
        {"shared: wraps", shared, 1, U'a', 0, false},
        {"unique among shared", shared, 0, U'e', 2, true},
        {"no key / key past the end", odd, -1, U'n', -1, false},
        {"digit", odd, -1, U'2', 2, true},
    };
    for (const auto& c : cases) {
        menu::KeyResult r = menu::KeyChoice(c.entries, c.current, c.key);
        EXPECT_EQ(r.index, c.index) << c.what;
        // Without an entry found there is nothing to choose, so the flag is left unchecked.
        if (r.index >= 0) {
            EXPECT_EQ(r.choose, c.choose) << c.what;
        }
    }
}

TEST(Menu, KeysCloseHighlightOrDoNothing) {
    using K = menu::Key;
    using A = menu::KeyAction;
    const std::vector<MenuEntry> titled = {{"Sveglo v1", 0, true, false}, {"Apri", 0}, {"Pausa", 0}, {"Esci", 0}};
    // Both ends are disabled, so Home and End must land on 1 and 2 and cannot pass by simply
    // taking the first and last index.
    const std::vector<MenuEntry> endsOff = {
        {"Uno", 0, false, false}, {"Due", 0}, {"Tre", 0}, {"Quattro", 0, false, false}};
    const std::vector<MenuEntry> shared = {{"Apri", 0}, {"Aiuto", 0}, {"Esci", 0}};
    struct Case {
        const char* what; const std::vector<MenuEntry>& entries; int highlight; K key; char32_t typed;
        A::Kind kind; int index;
    };
    // Close carries the outcome in its index: -1 means dismissed, anything else is the chosen
    // entry. Nothing also reports -1, even while an entry is highlighted. The typed character
    // counts only for Other, so Down with an e still moves the highlight and does not choose
    // "Esci".
    const Case cases[] = {
        {"Escape closes, choosing nothing", kTrayMenu, 1, K::Escape, 0, A::Close, -1},
        {"Down skips the disabled title", titled, -1, K::Down, 0, A::Highlight, 1},
        {"Down", titled, 1, K::Down, 0, A::Highlight, 2},
        {"Up wraps past the title", titled, 1, K::Up, 0, A::Highlight, 3},
        {"Home: the first enabled", endsOff, 1, K::Home, 0, A::Highlight, 1},
        {"End: the last enabled", endsOff, 2, K::End, 0, A::Highlight, 2},
        {"Enter chooses the highlighted", kTrayMenu, 1, K::Enter, 0, A::Close, 1},
        {"Enter on a disabled entry", kTrayMenu, 0, K::Enter, 0, A::Nothing, -1},
        {"Enter with nothing highlighted", kTrayMenu, -1, K::Enter, 0, A::Nothing, -1},
        {"key letter chooses", kTrayMenu, -1, K::Other, U'e', A::Close, 1},
        {"shared key letter highlights", shared, -1, K::Other, U'a', A::Highlight, 0},
        {"disabled entry's letter", kTrayMenu, -1, K::Other, U's', A::Nothing, -1},
        {"a key that types nothing", kTrayMenu, 1, K::Other, 0, A::Nothing, -1},
        {"an arrow is no key letter", titled, -1, K::Down, U'e', A::Highlight, 1},
    };
    for (const auto& c : cases) {
        A a = menu::OnKey(c.entries, c.highlight, c.key, c.typed);
        EXPECT_EQ(a.kind, c.kind) << c.what;
        EXPECT_EQ(a.index, c.index) << c.what;
    }
}

TEST(Menu, KeyLettersFromBareKeyCodes) {
    struct Case { const char* what; uint32_t code; char32_t want; };
    // The codes follow the keyboard's rows, not the alphabet: 16 to 25 run from q to p, and 2 to
    // 11 from 1 to 9 and then 0. The keys just beside these runs give 0, which OnKey takes as
    // typing nothing. A huge code gives 0 as well, so no lookup may use it unchecked.
    const Case cases[] = {
        {"KEY_E", 18, U'e'},      {"KEY_S", 31, U's'},   {"KEY_Q, first of its row", 16, U'q'},
        {"KEY_P, last of its row", 25, U'p'},            {"KEY_L", 38, U'l'},  {"KEY_Z", 44, U'z'},
        {"KEY_M", 50, U'm'},      {"KEY_1", 2, U'1'},    {"KEY_0", 11, U'0'},
        {"KEY_ESC", 1, 0},        {"KEY_MINUS", 12, 0},  {"KEY_LEFTBRACE", 26, 0},
        {"KEY_ENTER", 28, 0},     {"KEY_SEMICOLON", 39, 0}, {"KEY_COMMA", 51, 0},
        {"KEY_RESERVED", 0, 0},   {"a huge code", 0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(menu::KeyLetterOf(c.code), c.want) << c.what;
}

TEST(Tooltip, StaysOnScreenAndClearOfTheTrayIcon) {
    struct Case { const char* what; Point pointer; Rect icon; Point want; };
    const Size size{100, 20};
    const Rect bottomIcon{1890, 1056, 1914, 1080};
    // The tip starts at the pointer's x, held between 0 and 1920 - 100 = 1820, and 20 below the
    // pointer. At y 1075 it would end at 1115, past the screen, so it goes above the icon with a
    // gap of 2: 1056 - 20 - 2 = 1034. It is measured from the icon's top, not from the pointer.
    const Case cases[] = {
        {"below the cursor", {500, 500}, {490, 490, 514, 514}, {500, 520}},
        {"bottom panel: above the icon", {1900, 1075}, bottomIcon, {1820, 1034}},
        {"pointer above the icon's top", {1900, 1050}, {1890, 1045, 1914, 1069}, {1820, 1023}},
        {"top panel, right corner", {1919, 0}, {1896, 0, 1920, 24}, {1820, 20}},
        {"left edge", {-3, 300}, {0, 290, 24, 314}, {0, 320}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tooltip::Place(c.pointer, size, c.icon, kScreen, 20), c.want) << c.what;
}
