// The Canvas that windows, boxes and menus paint with: one Xft drawable over
// a pixmap (so a window is painted off screen and copied in one go), text
// through Xft, pictures blended through XRender.
//
// Usage: make an X11Canvas for the pixmap, paint, destroy it, copy the
// pixmap to the window.
#pragma once

#include <X11/Xft/Xft.h>

#include "x11_platform.h"

namespace kit::x11 {

class X11Canvas final : public Canvas {
public:
    X11Canvas(X11Platform& platform, Drawable target, Size size);
    ~X11Canvas() override;
    X11Canvas(const X11Canvas&) = delete;
    X11Canvas& operator=(const X11Canvas&) = delete;

    void FillRect(const Rect& r, Argb colour) override;
    void DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour,
                  const Rect& clip) override;
    void DrawBitmap(Point at, const Bitmap& bitmap) override;

    // For callers that already hold a font (menus measure before drawing).
    void DrawText(Point at, const std::string& utf8, XftFont* font, Argb colour, const Rect& clip);

private:
    X11Platform& platform_;
    Size size_;
    XftDraw* draw_ = nullptr;
};

// An XftColor for an ARGB value, without allocating colour cells (the
// default visual is TrueColor on every server we meet).
XftColor ToXftColor(Visual* visual, Argb colour);

}  // namespace kit::x11
