// The parts of the StatusNotifierItem tray that are plain data, free of
// sd-bus so that the unit tests check them with tables:
//   sni::IconPixmaps  the icon set as the item's IconPixmap: ARGB32 in
//                     network byte order, one image per size hosts ask for
//   sni::MenuItems    the menu's layout as com.canonical.dbusmenu shows it:
//                     ids, labels with their `_` mnemonic, enabled flags
//   sni::ItemPixmaps  the icon the layer adds as those pixmaps
//   sni::ItemName     the bus name the item asks for, and the ones after it
//                     when a peer holds it
//   sni::ScreenPoint  a position a host sends, brought into the range of
//                     coordinates a screen can have
//   sni::ChooseTray   which way the icon goes: StatusNotifierItem, XEmbed,
//                     or nowhere yet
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

// org.kde.StatusNotifierItem-<pid>-<n>. A peer may hold the first name (pids
// are easy to guess, and two pid namespaces can share a bus): the item then
// asks for the next n, up to kItemNameTries names.
inline constexpr int kItemNameTries = 16;
std::string ItemName(long pid, int n);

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

// --- the choice -----------------------------------------------------------------

enum class TrayWay { Nowhere, StatusNotifier, XEmbed };

// What the session offers right now.
struct TraySession {
    bool watcher = false;      // org.kde.StatusNotifierWatcher has an owner
    bool host = false;         // ... and says a host is registered with it
    bool xembedTray = false;   // an X tray owns _NET_SYSTEM_TRAY_S<screen>
    bool asking = false;       // the bus's answers to these are still due
};

// StatusNotifierItem where a watcher with a host is; otherwise XEmbed where
// a tray is; otherwise nowhere, until one of them comes. While the bus has
// not answered yet, nowhere: docking in XEmbed first and moving a moment
// later would flash a second icon on panels that host both.
TrayWay ChooseTray(const TraySession& s);

}  // namespace kit::lnx::sni
