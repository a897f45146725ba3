// The parts of the X11 side that are plain arithmetic and parsing, free of
// Xlib so that the unit tests check them with tables of cases, hostile and
// broken ones included:
//   rules::   what the resource database says the resolution is, which
//             monitor a rectangle belongs to, how a work area is cut down
//             to one monitor
//   text::    how high a line of a font is and where its baseline stands
//   menu::    the popup menu's size, rows, placement and keys
//   tooltip:: where the tray icon's tooltip goes
//   tray::    fitting and resampling the icon into the window a tray host
//             gives it
// They take values a server or a user gave and return values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::lnx {

using platform::Argb;
using platform::Bitmap;
using platform::MenuEntry;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace rules {

inline constexpr int kDefaultDpi = 96;

// The value of Xft.dpi in a RESOURCE_MANAGER string ("Xft.dpi:\t192\n..."),
// rounded; kDefaultDpi when it is absent or not a sane resolution. The last
// entry wins, as in the resource manager itself.
int XftDpiFromResources(std::string_view resources);

Rect Intersect(const Rect& a, const Rect& b);
bool Empty(const Rect& r);

// The index of the monitor for `r`: the one holding its centre, else the one
// nearest to it. Monitors come primary first, so ties go to the primary.
// -1 when there are none.
int NearestMonitor(const std::vector<Rect>& monitors, const Rect& r);

// _NET_WORKAREA holds one (x, y, width, height) per desktop; the current
// desktop's, cut to the monitor, is the work area. The monitor itself when
// the property is missing, short or makes no sense.
Rect WorkAreaOn(const Rect& monitor, const std::vector<long>& workAreas, long desktop);

}  // namespace rules

namespace text {

// What a font file says about its vertical extent, in font units.
struct FontFileMetrics {
    int unitsPerEm = 0;
    bool hasWinMetrics = false;   // an OS/2 table is there
    int winAscent = 0, winDescent = 0;        // OS/2 usWinAscent, usWinDescent
    int ascender = 0, height = 0;             // hhea: ascender, line height
};

struct LineMetrics {
    int baseline = 0;     // below the line's top
    int height = 0;
    friend bool operator==(const LineMetrics&, const LineMetrics&) = default;
};

// A line of a font whose em is `emPixels` high, measured as Windows' GDI
// does, so that a layout made there holds here: the OS/2 win ascent and
// descent, each scaled and rounded on its own (Tahoma at 11 px: 11 + 2 = 13);
// the font's other metrics (hhea) when it has no OS/2 table or an empty one;
// `fallback` (the rasteriser's own figures) when it has neither.
LineMetrics LineFor(const FontFileMetrics& font, double emPixels, LineMetrics fallback);

// Debian ships Tahoma only with Wine, in a folder fontconfig does not
// search: its two files are added to the application's fonts by name (a
// folder would get a cache written for it).
inline constexpr const char* kTahomaDir = "/usr/share/wine/fonts";
inline constexpr const char* kTahomaFiles[] = {"tahoma.ttf", "tahomabd.ttf"};

// Wine's Tahoma Bold is bold only in its embedded bitmaps (the sizes a
// 96 dpi desktop uses); its outlines are as thin as the regular face's. At
// any other size it needs the same emboldening fontconfig gives a family
// without a bold face. `strikePixels` are the face's bitmap sizes.
bool OutlinesLackWeight(std::string_view fontFile, const std::vector<int>& strikePixels, int pixels);

// Text for a core X font, which knows Latin-1 only: what lies beyond it, and
// bytes that are not UTF-8, become "?".
std::string ToLatin1(std::string_view utf8);

}  // namespace text

namespace menu {

// The menu's colours, the same on every display server.
constexpr Argb kBack = 0xFFF0F0F0;
constexpr Argb kFrame = 0xFF979797;
constexpr Argb kHighlight = 0xFFCCE8FF;
constexpr Argb kHighlightFrame = 0xFF99D1FF;
constexpr Argb kText = 0xFF000000;
constexpr Argb kGreyed = 0xFF6D6D6D;

// The menu's measurements at a resolution; at 96 dpi they are those of a
// classic desktop menu.
struct Metrics {
    int border = 1;       // grey frame
    int padding = 3;      // between the frame and the first and last items
    int itemHeight = 22;
    int textLeft = 28;    // from the window's left edge to the text
    int textRight = 24;   // from the widest text to the right edge
    int minWidth = 96;
};

Metrics MetricsFor(int dpi);

// Window size for items whose captions measure `textWidths` pixels.
Size MenuSize(const std::vector<int>& textWidths, const Metrics& m);

// Row rectangle of item `index`, in window coordinates.
Rect ItemRect(int index, int width, const Metrics& m);

// Index of the item whose row contains the window point `p`, or -1.
int ItemAt(Point p, int count, int width, const Metrics& m);

// Top-left corner for a menu of `size` asked for at `at` on `monitor`: it
// opens right and down from the point, leftward or upward where it would
// cross the monitor's edge, and never leaves the monitor.
Point Place(Point at, Size size, const Rect& monitor);

// The next enabled item after `current` in `direction` (+1 down, -1 up),
// wrapping around; -1 when no item is enabled. From -1 it starts at the
// first (down) or the last (up) item.
int Step(const std::vector<MenuEntry>& entries, int current, int direction);

// What a typed character does: the enabled item whose key letter it is gets
// chosen; when several enabled items share that letter the highlight moves
// to the next of them instead, as desktop menus do. Key letters are ASCII
// letters and digits, compared without case.
struct KeyResult {
    int index = -1;       // -1: the key means nothing here
    bool choose = false;  // false: only move the highlight to `index`
};

KeyResult KeyChoice(const std::vector<MenuEntry>& entries, int current, char32_t typed);

// The character a Linux input event code types where a US layout has the
// letters and digits (lower case), or 0: a Wayland seat hands over bare
// key codes, and the menu reads no keymap.
char32_t KeyLetterOf(uint32_t evdevCode);

// The keys a menu answers, by what they mean: each backend maps its own key
// codes or keysyms to these, so that what a key does is decided once, here,
// and only the mapping and the acting differ between X11 and Wayland.
enum class Key { Other, Escape, Up, Down, Home, End, Enter };

struct KeyAction {
    enum Kind { Nothing, Highlight, Close };
    Kind kind = Nothing;
    int index = -1;  // the item to highlight, or the one chosen; -1: none
};

// What a key does to a menu whose highlighted item is `highlight` (-1:
// none). `typed` is the character an Other key types (0: none), for the key
// letters. Escape closes with no choice; the arrows, Home and End move the
// highlight over the enabled items (Step); Enter chooses the highlighted
// item, if it is enabled.
KeyAction OnKey(const std::vector<MenuEntry>& entries, int highlight, Key key, char32_t typed);

}  // namespace menu

namespace tooltip {

// Where a tooltip of `size` goes: below the pointer, clear of the cursor's
// `cursorHeight`, or, with no room below, above both the pointer and the top
// of `owner` (a tray icon at the bottom of the screen stays visible);
// shifted sideways to stay on `monitor`.
Point Place(Point pointer, Size size, const Rect& owner, const Rect& monitor, int cursorHeight);

}  // namespace tooltip

// A tray host decides the size of the icon's window (trayer from our size
// hints, tint2 22x22, icewm 24x24), and the icon set rarely has an image of
// exactly that size. The image is fitted into the window keeping its aspect
// and resampled with a box filter as wide as one destination pixel: for a
// reduction that is the exact area average, for an enlargement it comes down
// to bilinear interpolation. Colours are averaged premultiplied, so that the
// transparent pixels around an icon's outline do not darken its edge.
namespace tray {

// Where an image of `image` size goes inside a window of `box` size: as large
// as fits with its aspect kept, centred, never empty.
Rect FitImage(Size image, Size box);

// Resamples `src` (straight alpha) to `size`; the result has straight alpha.
Bitmap Resample(const Bitmap& src, Size size);

}  // namespace tray

}  // namespace kit::lnx
