// The StatusNotifierItem tray's data: the icon as the item's pixmaps, the
// menu as dbusmenu lays it out, and which way the icon goes.
#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include "kit/platform/linux/sni_rules.h"

using namespace kit::lnx::sni;
using kit::platform::Argb;
using kit::platform::Bitmap;
using kit::platform::MenuEntry;

namespace {

// One flat colour per image: resampling a flat square leaves its colour alone, so the first pixel
// of a result tells which image it was made from.
Bitmap Square(int side, Argb colour) {
    return Bitmap{side, side, std::vector<Argb>(static_cast<std::size_t>(side * side), colour)};
}

}  // namespace

TEST(SniPixmap, BytesAreArgbMostSignificantFirst) {
    // The first pixel is alpha 0x80, red 0xFF, green 0x40, blue 0x20. The eight bytes of the two
    // pixels all differ, so a swap of channels or of pixels shows.
    Bitmap b{2, 1, {0x80FF4020u, 0x01020304u}};
    Pixmap p = ToPixmap(b);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 1);
    // The order is that of the value, not of memory: copying the words as they lie on a
    // little-endian machine would start 0x20, 0x40, 0xFF, 0x80.
    EXPECT_EQ(p.argb, (std::vector<uint8_t>{0x80, 0xFF, 0x40, 0x20, 0x01, 0x02, 0x03, 0x04}));
    // A bitmap whose pixels do not fill it gives nothing rather than a
    // pixmap whose size lies.
    EXPECT_EQ(ToPixmap(Bitmap{2, 2, {1, 2, 3}}), Pixmap{});
    EXPECT_EQ(ToPixmap(Bitmap{}), Pixmap{});
}

// The set is given as 48, 16, 32 and the pixmaps are expected in ascending order, so the result
// must not depend on the order of the input.
TEST(SniPixmap, EverySizeFromTheSetResampledOnlyWhereMissing) {
    // The icon set's 32-bit images: 16, 32, 48 (the 256 one is PNG and
    // not offered); each has its own colour so the source shows.
    std::vector<Bitmap> set = {Square(48, 0xFF300000u), Square(16, 0xFF100000u), Square(32, 0xFF200000u)};
    std::vector<Pixmap> got = IconPixmaps(set);
    // Asserted, because the loop below indexes want by the size of got: a sixth pixmap would read
    // past the table.
    ASSERT_EQ(got.size(), 5u);
    struct Want { int side; uint8_t red; };
    // 22 and 24 come from the 32 image, although 22 is nearer to 16: a missing size is shrunk from
    // a larger image when there is one, rather than grown from a smaller one.
    const Want want[] = {{16, 0x10}, {22, 0x20}, {24, 0x20}, {32, 0x20}, {48, 0x30}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].width, want[i].side);
        EXPECT_EQ(got[i].height, want[i].side);
        // Four bytes to a pixel. Asserted, so that the two reads below cannot touch an empty
        // vector.
        ASSERT_EQ(got[i].argb.size(), static_cast<std::size_t>(want[i].side * want[i].side * 4));
        EXPECT_EQ(got[i].argb[0], 0xFF) << want[i].side;
        EXPECT_EQ(got[i].argb[1], want[i].red) << want[i].side;
    }
}

TEST(SniPixmap, OddSetsStillGiveEverySize) {
    struct Case { const char* what; std::vector<Bitmap> set; std::size_t count; };
    // Each unusable image fails in its own way: 32x16 has all its 512 pixels but is not square,
    // and 8x8 is square but has one pixel of 64. With the 64 square as the only source left, all
    // five sizes are shrunk from it.
    const Case cases[] = {
        {"only a small image grows", {Square(16, 0xFF000000u)}, 5},
        {"not square, empty and short images are skipped",
         {Bitmap{32, 16, std::vector<Argb>(512)}, Bitmap{}, Bitmap{8, 8, {1}}, Square(64, 0xFF000000u)}, 5},
        {"nothing usable", {Bitmap{32, 16, std::vector<Argb>(512)}}, 0},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<Pixmap> got = IconPixmaps(c.set);
        EXPECT_EQ(got.size(), c.count) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].argb.size(), static_cast<std::size_t>(kPixmapSides[i] * kPixmapSides[i] * 4)) << c.what;
    }
}

TEST(SniPixmap, TheAddedImageIsWhatTheItemShows) {
    std::vector<Bitmap> set = {Square(16, 0xFF100000u), Square(32, 0xFF200000u), Square(48, 0xFF300000u)};
    // red16 and red48 are the red bytes at the smallest and the largest size. They differ (0x10
    // and 0x30) when the set is the source, and are equal when one picture was resampled to every
    // size.
    struct Case { const char* what; Bitmap image; std::size_t count; uint8_t red16, red48; };
    // Size alone does not make a picture part of the set: the 16 square with red 0x11 has the side
    // of a set image but other pixels, so it replaces the icon everywhere.
    const Case cases[] = {
        // The layer adds one image of the set: every size comes from the set.
        {"an image of the set", Square(32, 0xFF200000u), 5, 0x10, 0x30},
        {"another image of the set", Square(48, 0xFF300000u), 5, 0x10, 0x30},
        // A picture the set does not hold replaces the icon at every size.
        {"a new picture", Square(32, 0xFF900000u), 5, 0x90, 0x90},
        {"same size, other pixels", Square(16, 0xFF110000u), 5, 0x11, 0x11},
        {"nothing", Bitmap{}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<Pixmap> got = ItemPixmaps(c.image, set);
        ASSERT_EQ(got.size(), c.count) << c.what;
        // Where nothing is expected the vector is empty, and front() and back() on it would be
        // undefined.
        if (c.count == 0) continue;
        EXPECT_EQ(got.front().width, 16) << c.what;
        EXPECT_EQ(got.front().argb[1], c.red16) << c.what;
        EXPECT_EQ(got.back().width, 48) << c.what;
        EXPECT_EQ(got.back().argb[1], c.red48) << c.what;
    }
    // A picture that is not square goes at its own size.
    std::vector<Pixmap> wide = ItemPixmaps(Bitmap{4, 2, std::vector<Argb>(8, 0xFF010203u)}, set);
    ASSERT_EQ(wide.size(), 1u);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::pair{wide[0].width, wide[0].height}), (std::pair{4, 2}));
    // With no set at all, the picture alone.
    EXPECT_EQ(ItemPixmaps(Square(32, 0xFF200000u), {}).size(), 5u);
}

// The pid goes in as plain decimal without padding, and the closing 1 does not depend on it.
TEST(SniName, ThePidAndOne) {
    EXPECT_EQ(ItemName(4242), "org.kde.StatusNotifierItem-4242-1");
    EXPECT_EQ(ItemName(1), "org.kde.StatusNotifierItem-1-1");
}

// Each axis is clamped by itself to the signed 16-bit range: 40000, -40000 becomes 32767, -32768,
// while values already inside, negative ones too, pass unchanged.
TEST(SniPosition, HostPositionsStayWithinWhatAScreenAddresses) {
    struct Case { int32_t x, y; kit::platform::Point want; };
    const Case cases[] = {
        {0, 0, {0, 0}},
        {1919, 1079, {1919, 1079}},
        {-1280, -5, {-1280, -5}},                  // a monitor left of the primary one
        {32767, -32768, {32767, -32768}},
        {INT32_MAX, INT32_MIN, {32767, -32768}},   // far away: the edge, whose sums cannot overflow
        {INT32_MIN, INT32_MAX, {-32768, 32767}},
        {40000, -40000, {32767, -32768}},
    };
    for (Case c : cases) EXPECT_EQ(ScreenPoint(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(SniMenu, LabelsCarryTheKeyLetterAsMnemonic) {
    struct Case { const char* caption; int key; const char* want; };
    // The key is a byte offset into the caption as given, before underscores are doubled: in "a_b"
    // offset 2 is the b, so the label is a, two underscores for the literal one, then the mark and
    // b. An offset on the second byte of a two-byte character gets no mark, since that would split
    // the character.
    const Case cases[] = {
        {"Esci", 0, "_Esci"},
        {"Sveglo v1", 0, "_Sveglo v1"},
        {"Apri", 2, "Ap_ri"},
        {"Esci", -1, "Esci"},
        {"Esci", 4, "Esci"},          // past the end
        {"Esci", 99, "Esci"},
        {"a_b", 2, "a___b"},          // a literal underscore is doubled
        {"\xC3\xA8x", 1, "\xC3\xA8x"},  // inside a character: no mark
        {"\xC3\xA8x", 2, "\xC3\xA8_x"},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MnemonicLabel(c.caption, c.key), c.want) << c.caption << " " << c.key;
}

TEST(SniMenu, LayoutGivesIdsFromOneWithStates) {
    std::vector<MenuEntry> entries = {{"Sveglo v1", 0, true, false}, {"Esci", 0, false, true}};
    std::vector<MenuItem> items = MenuItems(entries);
    ASSERT_EQ(items.size(), 2u);
    // The two flags change places: the entry has bold before enabled, the item enabled before
    // bold. The title's true, false therefore becomes false, true.
    EXPECT_EQ(items[0], (MenuItem{1, "_Sveglo v1", false, true}));
    EXPECT_EQ(items[1], (MenuItem{2, "_Esci", true, false}));

    struct Case { int32_t id; int index; };
    // Id 0 is the root in dbusmenu, so entry ids are index plus one, and with two entries only 1
    // and 2 map back. The range has to be checked before one is subtracted, as INT32_MIN - 1
    // overflows.
    const Case cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, -1}, {-1, -1}, {INT32_MIN, -1}, {INT32_MAX, -1}};
    for (Case c : cases) EXPECT_EQ(EntryIndex(c.id, 2), c.index) << c.id;
}

// A watcher with a host comes first, then an XEmbed tray, then a notification. While the bus is
// still asked, an XEmbed tray has to wait until the wait is over, and a notification is not used
// even then.
TEST(SniChoice, WatcherWithHostElseXEmbedElseANotificationAfterTheWait) {
    using W = TrayWay;
    // watcher, host, XEmbed tray, asking, waited, notices, returning
    struct Case { bool watcher, host, xembed, asking, waited, notices, returning; W want; const char* what; };
    // The last flag, returning, holds back the notification alone: with no area, the wait over and
    // notices available, false gives Notification and true gives Nowhere, but an item host or an
    // XEmbed tray is still taken at once.
    const Case cases[] = {
        {true, true, true, false, false, true, false, W::StatusNotifier, "xfce4-panel hosts both: one icon, the item"},
        {true, true, false, false, true, true, false, W::StatusNotifier, "swaybar, waybar, Plasma"},
        {true, false, true, false, false, false, false, W::XEmbed, "a watcher without a host shows nothing"},
        {false, true, true, false, false, false, false, W::XEmbed, "a host's word without a watcher counts for nothing"},
        {false, false, true, false, false, false, false, W::XEmbed, "icewm, tint2, trayer; or no session bus"},
        {false, false, true, false, true, true, false, W::XEmbed, "a tray beats a notification"},
        {true, true, true, true, false, true, false, W::Nowhere, "the bus has not answered yet"},
        {false, false, true, true, false, false, false, W::Nowhere, "nor here: no icon that moves a moment later"},
        {false, false, true, true, true, false, false, W::XEmbed, "the wait is over and the bus still silent"},
        {false, false, false, false, false, true, false, W::Nowhere, "no area yet: a panel may still be starting"},
        {false, false, false, false, true, true, false, W::Notification, "vanilla GNOME: no area within the wait"},
        {true, false, false, false, true, true, false, W::Notification, "a watcher that never gets a host"},
        {false, false, false, false, true, false, false, W::Nowhere, "no area and no notification server"},
        {false, false, false, true, true, true, false, W::Nowhere, "the bus is silent: no notification either"},
        {false, false, false, false, false, false, false, W::Nowhere, "nothing yet"},
        {false, false, false, false, true, true, true, W::Nowhere, "a tray gone a moment ago: no notification yet"},
        {true, true, false, false, true, true, true, W::StatusNotifier, "the watcher is back within the moment"},
        {false, false, true, false, true, true, true, W::XEmbed, "an XEmbed tray is there meanwhile"},
        {false, false, false, true, true, true, true, W::Nowhere, "a watcher back, its host still asked about"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseTray({c.watcher, c.host, c.xembed, c.asking, c.waited, c.notices, c.returning}), c.want)
            << c.what;
}

TEST(SniNotice, TheMenuTitleIsTheSummaryAndItsCommandsTheActions) {
    const std::vector<MenuEntry> menu = {{"Sveglo v1", 0, true, false}, {"Esci", 0, false, true}};
    NoticeContent got = NoticeFrom(menu, "sveglo");
    EXPECT_EQ(got.summary, "Sveglo v1");
    ASSERT_EQ(got.actions.size(), 1u);
    // Both the key and the index count menu entries, not actions: "Esci" is the first action but
    // the second entry, hence 1. The title is left out of the actions.
    EXPECT_EQ(got.actions[0], (NoticeAction{"menu-1", "Esci", 1}));

    struct Case { std::vector<MenuEntry> entries; const char* summary; std::size_t actions; const char* what; };
    // Without a default entry "Uno" is the summary and also stays an action, hence two.
    const Case cases[] = {
        {{{"Uno", -1, false, true}, {"Due", -1, false, true}}, "Uno", 2, "no default entry: the first"},
        {{{"Esci", 0, false, true}, {"Titolo", -1, true, false}}, "Titolo", 1, "the default wherever it is"},
        {{}, "sveglo", 0, "no menu: the fallback"},
        {{{"", -1, true, false}}, "sveglo", 0, "an empty title: the fallback"},
    };
    for (const auto& c : cases) {
        NoticeContent n = NoticeFrom(c.entries, "sveglo");
        EXPECT_EQ(n.summary, c.summary) << c.what;
        EXPECT_EQ(n.actions.size(), c.actions) << c.what;
    }

    struct Key { const char* key; int index; };
    // A key counts only if it was offered: "menu-0" is well formed and names the title's entry,
    // yet gives -1 because the title is no action. The whole key must match, so "menu-1x" is
    // refused.
    const Key keys[] = {{"menu-1", 1}, {"menu-0", -1}, {"default", -1}, {"", -1}, {"menu-1x", -1}, {"Esci", -1}};
    for (Key k : keys) EXPECT_EQ(NoticeChoice(got, k.key), k.index) << k.key;
}

TEST(SniNotice, ImageDataIsRgbaWithStraightAlpha) {
    // Alpha moves from the first byte to the last. Red stays 0xFF under alpha 0x80; multiplied by
    // its alpha it would be about half that.
    EXPECT_EQ(RgbaBytes(Bitmap{2, 1, {0x80FF4020u, 0x01020304u}}),
              (std::vector<uint8_t>{0xFF, 0x40, 0x20, 0x80, 0x02, 0x03, 0x04, 0x01}));
    // Four pixels promised and three given: no bytes at all, as with an empty bitmap.
    EXPECT_TRUE(RgbaBytes(Bitmap{2, 2, {1, 2, 3}}).empty());
    EXPECT_TRUE(RgbaBytes(Bitmap{}).empty());
}

TEST(SniNotice, ClosedAtOnceAgainAndAgainComesBackEverMoreSlowly) {
    struct Case { int quick; uint32_t ms; };
    // The delay is a second, doubled for each further quick close: six give 32000, seven would
    // give 64000 and are held at 60000. The count must be bounded before doubling, since a
    // thousand doublings fit no integer.
    const Case cases[] = {{0, 0}, {-3, 0}, {1, 1000}, {2, 2000}, {3, 4000}, {6, 32000}, {7, 60000}, {8, 60000},
                          {1000, 60000}};
    for (Case c : cases) EXPECT_EQ(ResendDelayMs(c.quick), c.ms) << c.quick;
}

TEST(SniNotice, OnlyAPersonsDismissalStartsTheCountAgain) {
    struct Case { int before; uint32_t reason; uint64_t sinceSentMs; int want; const char* what; };
    // Reason 2 is a dismissal in the notification protocol, and it resets the count only from 2000
    // ms after sending; at 1999 it adds one like the other reasons. A count below zero is taken as
    // zero before the addition, so -5 becomes 1, and 1000 is the ceiling.
    const Case cases[] = {
        {3, 2, 2000, 0, "dismissed by a person"},
        {0, 2, 60000, 0, "dismissed long after"},
        {0, 2, 1999, 1, "dismissed sooner than a person could"},
        {0, 1, 2500, 1, "expired (dunst, mako, xfce4-notifyd with a timeout)"},
        {4, 1, 90000, 5, "expired again, however late"},
        {2, 3, 10000, 3, "closed by some client's call"},
        {0, 4, 10000, 1, "closed for no given reason"},
        {0, 77, 10000, 1, "a reason the protocol does not know"},
        {1000, 1, 2500, 1000, "the count stops growing"},
        {-5, 1, 2500, 1, "a count below none"},
    };
    for (const auto& c : cases) EXPECT_EQ(ServerCloses(c.before, c.reason, c.sinceSentMs), c.want) << c.what;
}

TEST(SniNotice, ABannerTheFirstTimeWhenAskedAndElseAtMostOnceAMinute) {
    struct Case { bool first, asked, persistence; uint64_t sinceBannerMs; bool want; const char* what; };
    // The first two flags win even at 0 ms since the last banner. After them persistence rules a
    // banner out whatever the time, and only a server without it gets one by the clock, from
    // exactly 60000 ms.
    const Case cases[] = {
        {true, false, true, 0, true, "the run's first"},
        {false, true, true, 0, true, "the user clicked it: the banner with its buttons"},
        {false, false, true, 600000, false, "a server with a list: back quietly, however long since"},
        {false, false, false, 2500, false, "an expiring server, seconds after the last banner"},
        {false, false, false, 59999, false, "nor just under a minute"},
        {false, false, false, 60000, true, "a minute on: one banner"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoticeBanner(c.first, c.asked, c.persistence, c.sinceBannerMs), c.want) << c.what;
}
