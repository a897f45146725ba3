/*
 * Plain functions that turn bitmaps into pixel bytes, menu entries into menu items or notification
 * actions, and session flags into a tray choice. Nothing is kept between calls, so counts and
 * elapsed times come in as arguments. For the icon, ItemPixmaps picks the images, IconPixmaps the
 * sizes, and ToPixmap writes the bytes. Ids and keys made here are also read back here: EntryIndex
 * reverses the numbering of MenuItems, and NoticeChoice looks up the keys NoticeFrom wrote.
 */
#include "sni_rules.h"

#include <algorithm>
#include <limits>

#include "x11_rules.h"

namespace kit::lnx::sni {

Pixmap ToPixmap(const Bitmap& image) {
    Pixmap out;
    // The cast widens the product before it is compared. A mismatch gives a pixmap with empty
    // argb, which ItemPixmaps tests for.
    if (image.Empty() || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) return out;
    out.width = image.width;
    out.height = image.height;
    out.argb.reserve(image.pixels.size() * 4);
    for (platform::Argb p : image.pixels) {
        out.argb.push_back(static_cast<uint8_t>(p >> 24));
        out.argb.push_back(static_cast<uint8_t>(p >> 16));
        out.argb.push_back(static_cast<uint8_t>(p >> 8));
        out.argb.push_back(static_cast<uint8_t>(p));
    }
    return out;
}

std::vector<Pixmap> IconPixmaps(const std::vector<Bitmap>& images) {
    // Pointers into `images`, so sorting moves no pixels.
    std::vector<const Bitmap*> usable;
    for (const Bitmap& b : images)
        if (!b.Empty() && b.width == b.height && b.pixels.size() == static_cast<std::size_t>(b.width) * b.height)
            usable.push_back(&b);
    std::vector<Pixmap> out;
    if (usable.empty()) return out;
    std::sort(usable.begin(), usable.end(), [](const Bitmap* a, const Bitmap* b) { return a->width < b->width; });
    for (int side : kPixmapSides) {
        // The list is sorted by width, so the first hit is the smallest image that is large
        // enough. With 16 and 48 in the set, side 22 is reduced from 48; with only 16, it is
        // enlarged from 16.
        auto larger = std::find_if(usable.begin(), usable.end(), [side](const Bitmap* b) { return b->width >= side; });
        const Bitmap* source = larger != usable.end() ? *larger : usable.back();
        if (source->width == side)
            out.push_back(ToPixmap(*source));
        else
            out.push_back(ToPixmap(tray::Resample(*source, {side, side})));
    }
    return out;
}

bool SameImage(const Bitmap& a, const Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

std::vector<Pixmap> ItemPixmaps(const Bitmap& image, const std::vector<Bitmap>& set) {
    if (image.Empty()) return {};
    bool inSet = std::any_of(set.begin(), set.end(), [&](const Bitmap& b) { return SameImage(b, image); });
    if (inSet) {
        // Empty when the set has no usable square image; the picture is then offered by itself
        // below.
        std::vector<Pixmap> all = IconPixmaps(set);
        if (!all.empty()) return all;
    }
    // A picture that is not square is shown as the host scales it: one
    // pixmap at its own size.
    if (image.width != image.height) {
        Pixmap one = ToPixmap(image);
        if (one.argb.empty()) return {};
        return {one};
    }
    return IconPixmaps({image});
}

std::string ItemName(long pid) { return "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1"; }

platform::Point ScreenPoint(int32_t x, int32_t y) {
    return {std::clamp(x, kScreenMin, kScreenMax), std::clamp(y, kScreenMin, kScreenMax)};
}

std::string MnemonicLabel(const std::string& caption, int keyIndex) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, and a `_` put before it would split
    // that character.
    bool keyValid = keyIndex >= 0 && static_cast<std::size_t>(keyIndex) < caption.size() &&
                    (static_cast<unsigned char>(caption[static_cast<std::size_t>(keyIndex)]) & 0xC0) != 0x80;
    std::string out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (keyValid && i == static_cast<std::size_t>(keyIndex)) out += '_';
        // Doubling keeps a literal underscore from being read as a mnemonic: "Save_as" with key 0
        // becomes "_Save__as".
        if (caption[i] == '_') out += '_';
        out += caption[i];
    }
    return out;
}

std::vector<MenuItem> MenuItems(const std::vector<MenuEntry>& entries) {
    std::vector<MenuItem> out;
    // Keeps i + 1 within int32_t.
    std::size_t count = std::min<std::size_t>(entries.size(), std::numeric_limits<int32_t>::max() - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const MenuEntry& e = entries[i];
        out.push_back({static_cast<int32_t>(i + 1), MnemonicLabel(e.caption, e.keyIndex), e.enabled, e.isDefault});
    }
    return out;
}

int EntryIndex(int32_t id, std::size_t entryCount) {
    if (id < 1 || static_cast<std::size_t>(id) > entryCount) return -1;
    return id - 1;
}

NoticeContent NoticeFrom(const std::vector<MenuEntry>& entries, const std::string& fallbackSummary) {
    NoticeContent out;
    auto title = std::find_if(entries.begin(), entries.end(), [](const MenuEntry& e) { return e.isDefault; });
    // With no entries this is still end(), hence the second test below.
    if (title == entries.end()) title = entries.begin();
    out.summary = title != entries.end() ? title->caption : fallbackSummary;
    if (out.summary.empty()) out.summary = fallbackSummary;
    // Disabled entries are skipped but still counted: if the second of three is disabled, the keys
    // are menu-0 and menu-2.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].enabled)
            out.actions.push_back({"menu-" + std::to_string(i), entries[i].caption, static_cast<int>(i)});
    return out;
}

int NoticeChoice(const NoticeContent& sent, const std::string& key) {
    for (const NoticeAction& a : sent.actions)
        if (a.key == key) return a.index;
    return -1;
}

std::vector<uint8_t> RgbaBytes(const Bitmap& image) {
    std::vector<uint8_t> out;
    if (image.Empty() || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) return out;
    out.reserve(image.pixels.size() * 4);
    for (platform::Argb p : image.pixels) {
        // Alpha goes last here, unlike in ToPixmap: 0x80FF0000 becomes FF 00 00 80.
        out.push_back(static_cast<uint8_t>(p >> 16));
        out.push_back(static_cast<uint8_t>(p >> 8));
        out.push_back(static_cast<uint8_t>(p));
        out.push_back(static_cast<uint8_t>(p >> 24));
    }
    return out;
}

uint32_t ResendDelayMs(int serverCloses) {
    if (serverCloses <= 0) return 0;
    // Bounds the shift below. Six closes give 32000 ms; seven would give 64000 and are held to
    // 60000.
    if (serverCloses > 7) return 60000;
    return std::min<uint32_t>(1000u << (serverCloses - 1), 60000u);
}

int ServerCloses(int before, uint32_t reason, uint64_t sinceSentMs) {
    // A dismissal at 1999 ms still counts as a close by the server; at 2000 ms it resets the
    // count.
    if (reason == 2 && sinceSentMs >= kQuickCloseMs) return 0;
    // Capped well past where the delay stops growing.
    return std::min(std::max(before, 0) + 1, 1000);
}

bool NoticeBanner(bool first, bool asked, bool persistence, uint64_t sinceBannerMs) {
    if (first || asked) return true;
    return !persistence && sinceBannerMs >= kBannerGapMs;
}

TrayWay ChooseTray(const TraySession& s) {
    // The order of the tests is the priority. A watcher without a host falls through to XEmbed.
    if (s.asking && !s.waited) return TrayWay::Nowhere;
    if (s.watcher && s.host) return TrayWay::StatusNotifier;
    if (s.xembedTray) return TrayWay::XEmbed;
    if (s.waited && !s.returning && !s.asking && s.notices) return TrayWay::Notification;
    return TrayWay::Nowhere;
}

}  // namespace kit::lnx::sni
