// The parts of the tray's D-Bus ways (the StatusNotifierItem, the
// notification) that are plain data, free of sd-bus so that the unit tests
// check them with tables:
//   sni::IconPixmaps  the icon set as the item's IconPixmap: ARGB32 in
//                     network byte order, one image per size hosts ask for
//   sni::MenuItems    the menu's layout as com.canonical.dbusmenu shows it:
//                     ids, labels with their `_` mnemonic, enabled flags
//   sni::ItemPixmaps  the icon the layer adds as those pixmaps
//   sni::ItemName     the bus name the item asks for
//   sni::ScreenPoint  a position a host sends, brought into the range of
//                     coordinates a screen can have
//   sni::NoticeFrom   the notification that stands in for the icon: the
//                     menu's title and commands, the icon as image-data,
//                     how soon it comes back once closed, and when it may
//                     pop up a banner
//   sni::ChooseTray   which way the icon goes: StatusNotifierItem, XEmbed,
//                     a notification, or nowhere yet
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::lnx::sni {

using platform::Bitmap;
using platform::MenuEntry;

// --- the icon -----------------------------------------------------------------

// The sizes an item offers: what panels draw at 96 dpi (16, 22, 24) and at
// higher resolutions (32, 48).
inline constexpr int kPixmapSides[] = {16, 22, 24, 32, 48};

struct Pixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb;   // A, R, G, B bytes per pixel, rows top-down
    friend bool operator==(const Pixmap&, const Pixmap&) = default;
};

// One bitmap as the bytes the protocol wants: each pixel's 0xAARRGGBB
// written most significant byte first, whatever the machine's byte order.
Pixmap ToPixmap(const Bitmap& image);

// For each side of kPixmapSides, the square image of the icon set of that
// side; where the set has none, the next larger one resampled (the largest
// when none is larger). Images that are empty or not square are not used.
// Empty when `images` holds no usable image.
std::vector<Pixmap> IconPixmaps(const std::vector<Bitmap>& images);

// What the item shows for the icon the layer adds: every size of the icon
// set when `image` is one of its images (as the layer adds it), or else
// `image` alone at every size, so that a picture that replaces the icon
// reaches the host whatever the set holds. Empty when `image` is.
std::vector<Pixmap> ItemPixmaps(const Bitmap& image, const std::vector<Bitmap>& set);

bool SameImage(const Bitmap& a, const Bitmap& b);

// --- the name -------------------------------------------------------------------

// org.kde.StatusNotifierItem-<pid>-1, the name tools that list items by
// name look for. Watchers know the item by our connection and its path, so
// a peer that holds the name (pids are easy to guess, and two pid
// namespaces can share a bus) costs the name, never the icon.
std::string ItemName(long pid);

// --- positions from hosts ---------------------------------------------------------

// A host's ContextMenu position, held to what an X screen can address
// (16-bit coordinates), so that no later sum or product overflows.
inline constexpr int32_t kScreenMin = -32768;
inline constexpr int32_t kScreenMax = 32767;
platform::Point ScreenPoint(int32_t x, int32_t y);

// --- the menu -----------------------------------------------------------------

// The root of the layout has id 0; the entries follow it as 1, 2, ...
struct MenuItem {
    int32_t id = 0;
    std::string label;     // with `_` before the key letter, `__` for a `_`
    bool enabled = true;
    bool isDefault = false;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

// The label with its key letter marked the dbusmenu way. A key index that
// does not fall on the start of a character is ignored.
std::string MnemonicLabel(const std::string& caption, int keyIndex);

std::vector<MenuItem> MenuItems(const std::vector<MenuEntry>& entries);

// The entry index of a menu id, or -1 for the root and ids out of range.
int EntryIndex(int32_t id, std::size_t entryCount);

// --- the notification ----------------------------------------------------------------

// Where no notification area exists, a resident desktop notification stands
// in for the icon: its summary is the menu's title (the default entry, or
// the first one), and each enabled entry is one of its actions.
struct NoticeAction {
    std::string key;       // what ActionInvoked names: "menu-<index>"
    std::string label;     // the entry's caption
    int index = 0;         // into the entries
    friend bool operator==(const NoticeAction&, const NoticeAction&) = default;
};
struct NoticeContent {
    std::string summary;
    std::vector<NoticeAction> actions;
    friend bool operator==(const NoticeContent&, const NoticeContent&) = default;
};
NoticeContent NoticeFrom(const std::vector<MenuEntry>& entries, const std::string& fallbackSummary);

// The entry an ActionInvoked key names, or -1 (not ours, or no longer in
// what was sent).
int NoticeChoice(const NoticeContent& sent, const std::string& key);

// The image-data hint's pixels: rows of R, G, B, A bytes (straight alpha),
// 4 * width bytes each. Empty for an empty or short bitmap.
std::vector<uint8_t> RgbaBytes(const Bitmap& image);

// How long to wait before sending the notification again once the server
// closed it, when `serverCloses` closes in a row were the server's doing:
// none after a person's dismissal, then 1, 2, 4 ... up to 60 s, so a server
// that closes or expires every notification is not flooded.
inline constexpr uint64_t kQuickCloseMs = 2000;
uint32_t ResendDelayMs(int serverCloses);

// The closes in a row that were the server's doing, once the notification
// was closed `sinceSentMs` after it was sent with NotificationClosed's
// `reason`: a person's dismissal (2) starts the count again, unless it came
// so soon after the send that no person did it; an expiry (1), a close by a
// call (3) and one with no reason given (4) add one.
int ServerCloses(int before, uint32_t reason, uint64_t sinceSentMs);

// Whether a notification sent now goes with normal urgency, which servers
// show as a banner that pops up, rather than low: the first one of the run,
// and one the user asked for by clicking the notification, always; any
// other only on a server that keeps no list (no "persistence", so low
// urgency would be all it ever shows), and then at most once a minute,
// however often the server closes or expires it.
inline constexpr uint64_t kBannerGapMs = 60000;
bool NoticeBanner(bool first, bool asked, bool persistence, uint64_t sinceBannerMs);

// --- the choice -----------------------------------------------------------------

enum class TrayWay { Nowhere, StatusNotifier, XEmbed, Notification };

// What the session offers right now.
struct TraySession {
    bool watcher = false;      // org.kde.StatusNotifierWatcher has an owner
    bool host = false;         // ... and says a host is registered with it
    bool xembedTray = false;   // an X tray owns _NET_SYSTEM_TRAY_S<screen>
    bool asking = false;       // the bus's answers to these are still due
    bool waited = false;       // the tray's wait since start-up is over
    bool notices = false;      // a notification server with actions is, or
                               // may be (activatable), on the bus
    bool returning = false;    // a tray that showed the icon went a moment
                               // ago, and may yet come back
};

// StatusNotifierItem where a watcher with a host is; otherwise XEmbed where
// a tray is; otherwise, once the wait is over, a notification where a
// server takes one; otherwise nowhere, until one of them comes.
//   - While the bus has not answered, nowhere: docking in XEmbed first and
//     moving a moment later would flash a second icon on panels that host
//     both. Past the wait an XEmbed tray takes the icon regardless.
//   - The notification waits for the wait to pass, so that a panel that
//     starts beside the program (a login) takes the icon before any
//     notification pops up, and for the bus's answers, which it needs.
//   - It waits as long again for a tray that went away while it showed the
//     icon (a panel or a watcher restarting), so that a tray back within
//     that time never sees a notification flash up in between.
TrayWay ChooseTray(const TraySession& s);

}  // namespace kit::lnx::sni
