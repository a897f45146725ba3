// Popup windows of the X11 backend: the menu and the tray icon's tooltip.
//
// The rules that decide where a menu goes, how big it is, which item is under
// the pointer and what a key does are pure and live here, inline and free of
// Xlib, so that the unit tests can check them with tables without linking any
// X11 code. x11_menu.cpp puts them on the screen: an override-redirect
// window drawn with Xft, a pointer and a keyboard grab, and a nested loop
// until the menu closes.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::x11 {

using platform::MenuEntry;
using platform::Point;
using platform::Rect;
using platform::Size;

class X11Platform;

namespace menu {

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

inline Metrics MetricsFor(int dpi) {
    auto scale = [dpi](int v) { return (v * dpi + 48) / 96; };
    Metrics m;
    m.border = std::max(1, scale(1));
    m.padding = scale(3);
    m.itemHeight = scale(22);
    m.textLeft = scale(28);
    m.textRight = scale(24);
    m.minWidth = scale(96);
    return m;
}

// Window size for items whose captions measure `textWidths` pixels.
inline Size MenuSize(const std::vector<int>& textWidths, const Metrics& m) {
    int widest = 0;
    for (int w : textWidths) widest = std::max(widest, w);
    int count = static_cast<int>(textWidths.size());
    return {std::max(m.minWidth, m.textLeft + widest + m.textRight),
            2 * (m.border + m.padding) + count * m.itemHeight};
}

// Row rectangle of item `index`, in window coordinates.
inline Rect ItemRect(int index, int width, const Metrics& m) {
    int top = m.border + m.padding + index * m.itemHeight;
    return {m.border + m.padding, top, width - m.border - m.padding, top + m.itemHeight};
}

// Index of the item whose row contains the window point `p`, or -1.
inline int ItemAt(Point p, int count, int width, const Metrics& m) {
    if (count <= 0) return -1;
    Rect first = ItemRect(0, width, m);
    if (p.x < first.left || p.x >= first.right || p.y < first.top) return -1;
    int index = (p.y - first.top) / m.itemHeight;
    return index < count ? index : -1;
}

// Top-left corner for a menu of `size` asked for at `at` on `monitor`: it
// opens right and down from the point, leftward or upward where it would
// cross the monitor's edge, and never leaves the monitor.
inline Point Place(Point at, Size size, const Rect& monitor) {
    auto axis = [](int want, int extent, int low, int high) {
        int pos = want + extent > high ? want - extent : want;
        return std::max(low, std::min(pos, high - extent));
    };
    return {axis(at.x, size.width, monitor.left, monitor.right),
            axis(at.y, size.height, monitor.top, monitor.bottom)};
}

// The next enabled item after `current` in `direction` (+1 down, -1 up),
// wrapping around; -1 when no item is enabled. From -1 it starts at the
// first (down) or the last (up) item.
inline int Step(const std::vector<MenuEntry>& entries, int current, int direction) {
    int count = static_cast<int>(entries.size());
    if (count == 0) return -1;
    int i = current;
    if (i < 0 || i >= count) i = direction > 0 ? -1 : count;
    for (int n = 0; n < count; ++n) {
        i = ((i + direction) % count + count) % count;
        if (entries[static_cast<std::size_t>(i)].enabled) return i;
    }
    return -1;
}

// What a typed character does: the enabled item whose key letter it is gets
// chosen; when several enabled items share that letter the highlight moves
// to the next of them instead, as desktop menus do. Key letters are ASCII
// letters and digits, compared without case.
struct KeyResult {
    int index = -1;       // -1: the key means nothing here
    bool choose = false;  // false: only move the highlight to `index`
};

inline KeyResult KeyChoice(const std::vector<MenuEntry>& entries, int current, char32_t typed) {
    auto fold = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; };
    std::vector<int> matches;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MenuEntry& e = entries[i];
        if (!e.enabled || e.keyIndex < 0 || static_cast<std::size_t>(e.keyIndex) >= e.caption.size())
            continue;
        auto letter = static_cast<unsigned char>(e.caption[static_cast<std::size_t>(e.keyIndex)]);
        if (fold(letter) == fold(typed)) matches.push_back(static_cast<int>(i));
    }
    if (matches.empty()) return {};
    if (matches.size() == 1) return {matches.front(), true};
    for (int i : matches)
        if (i > current) return {i, false};
    return {matches.front(), false};
}
}  // namespace menu

// A small pale window with one line of text near the pointer. The tray icon
// shows one while the pointer rests on it.
class Tooltip {
public:
    explicit Tooltip(X11Platform& platform);
    ~Tooltip();
    Tooltip(const Tooltip&) = delete;
    Tooltip& operator=(const Tooltip&) = delete;

    // Shows `text` near the pointer at `pointer`, clear of `owner` (the
    // screen rectangle of what it describes), kept on its monitor.
    void Show(const std::string& text, Point pointer, const Rect& owner);
    void Hide();
    bool Shown() const;

    // Where a tooltip of `size` goes: below the pointer, clear of the
    // cursor's `cursorHeight`, or, with no room below, above both the
    // pointer and the top of `owner` (a tray icon at the bottom of the
    // screen stays visible); shifted sideways to stay on `monitor`.
    static Point Place(Point pointer, Size size, const Rect& owner, const Rect& monitor, int cursorHeight) {
        int x = pointer.x;
        int y = pointer.y + cursorHeight;
        if (y + size.height > monitor.bottom) y = std::min(pointer.y, owner.top) - size.height - 2;
        x = std::max(monitor.left, std::min(x, monitor.right - size.width));
        y = std::max(monitor.top, std::min(y, monitor.bottom - size.height));
        return {x, y};
    }

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kit::x11
