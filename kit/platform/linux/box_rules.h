// The error box as every display server shows it: its layout, its picture
// and what a key or a click on it means, free of any display server so that
// the X11 box (x11_box.cpp) and the Wayland box (wl_box.cpp) are the same
// box, and the unit tests reach its rules without a server.
//
// The box is a white panel with a red round error sign and the text, and a
// grey strip below with one OK button, laid out at a resolution from the
// lengths of a classic desktop message box at 96 dpi. Where a Wayland
// compositor draws no frame around it (GNOME's Mutter offers no server-side
// decorations), the box draws its own: a border and a title bar with the
// caption and a close button, by which the user moves it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::lnx::box {

using platform::Argb;
using platform::Bitmap;
using platform::Canvas;
using platform::FontSpec;
using platform::Point;
using platform::Rect;
using platform::Size;

inline constexpr Argb kPanel = 0xFFFFFFFF;
inline constexpr Argb kStrip = 0xFFF0F0F0;
inline constexpr Argb kText = 0xFF000000;
inline constexpr Argb kButtonFace = 0xFFE1E1E1;
inline constexpr Argb kButtonPressed = 0xFFCCE4F7;
inline constexpr Argb kAccent = 0xFF0078D7;   // the default button's border
inline constexpr Argb kFrame = 0xFF6E6E6E;    // the box's own frame, where it draws one

// How wide a text is and how high its line, in the font given.
using Measure = std::function<Size(const std::string& utf8, const FontSpec& font)>;

struct Layout {
    int dpi = 96;
    FontSpec font;
    int pad = 12;
    Bitmap sign;                      // the error sign, at its place's size
    std::vector<std::string> lines;   // the text, wrapped
    int lineHeight = 13;
    Point textAt;                     // the first line's top-left
    Size size;                        // the whole box
    int panelHeight = 0;              // the strip starts below it
    Rect button;
};

// The box for `text` at `dpi`: the text wrapped to a readable width, the
// sign beside it, the button in a strip below. Its width and height are
// rounded up to a multiple of `granularity` (a Wayland buffer's scale must
// divide its size), the room going to the right and to the strip.
Layout LayoutFor(const std::string& text, int dpi, const Measure& measure, int granularity = 1);

// Paragraphs (split at line feeds) wrapped at spaces to `maxWidth`; a word
// wider than that stands on a line of its own. Never empty.
std::vector<std::string> Wrap(const std::string& text, int maxWidth, const FontSpec& font, const Measure& measure);

// The red disc with a white cross, antialiased, `size` pixels square.
Bitmap ErrorSign(int size);

// Paints the box with its top-left corner at `origin`; `pressed`: the
// button is held down.
void Paint(Canvas& canvas, const Layout& layout, Point origin, bool pressed, const Measure& measure);

bool OnButton(const Layout& layout, Point p);

// The keys that dismiss the box, by their Linux input event code (what a
// Wayland keyboard sends, and an X key code less 8): Enter, the keypad's
// Enter, Escape and Space.
bool DismissKey(uint32_t evdevCode);

// The box's own frame, where the compositor draws none.
struct Frame {
    int border = 1;
    int titleHeight = 0;
    Size outer;          // the frame with the box inside
    Point content;       // where the box's top-left goes
    Rect title;          // the title bar, close button included
    Rect close;          // the close button
};
Frame FrameFor(Size content, int dpi);

enum class Part { Content, Title, Close, Border };
Part HitTest(const Frame& frame, Point p);

// Paints the frame: the border, the title bar with `caption`, cut before
// the close button, and the close button.
void PaintFrame(Canvas& canvas, const Frame& frame, const std::string& caption, int dpi, bool closePressed,
                const Measure& measure);

}  // namespace kit::lnx::box
