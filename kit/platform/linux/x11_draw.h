// The Canvas that windows, boxes, menus and tooltips paint with: text
// through Xft, pictures blended through XRender, over any drawable; and the
// off-screen canvas that everything on screen is painted with, so that a
// window is painted into a pixmap and copied in one go and never shows half
// a frame.
#pragma once

#include <X11/Xft/Xft.h>

#include "x11_display.h"

namespace kit::lnx {

class X11Canvas : public Canvas {
public:
    X11Canvas(X11Display& platform, Drawable target, Size size);
    ~X11Canvas() override;
    X11Canvas(const X11Canvas&) = delete;
    X11Canvas& operator=(const X11Canvas&) = delete;

    void FillRect(const Rect& r, Argb colour) override;
    void DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour,
                  const Rect& clip) override;
    void DrawBitmap(Point at, const Bitmap& bitmap) override;

    // For callers that already hold a font (menus measure before drawing).
    void DrawText(Point at, const std::string& utf8, const X11Display::TextFont* font, Argb colour,
                  const Rect& clip);
    // A frame `thickness` pixels wide just inside `r`.
    void Frame(const Rect& r, int thickness, Argb colour);

protected:
    X11Display& platform_;
    Drawable target_;
    Size size_;
    XftDraw* draw_ = nullptr;
};

// Draws into a pixmap of the window's size, first filled with the window's
// background, then copied to the window in one request.
class OffscreenCanvas final : public X11Canvas {
public:
    OffscreenCanvas(X11Display& platform, Window window, Size size, Argb background);
    ~OffscreenCanvas() override;

    void CopyToWindow();

private:
    Window window_;
};

// An XftColor for an ARGB value, without allocating colour cells (the
// default visual is TrueColor on every server we meet).
XftColor ToXftColor(Visual* visual, Argb colour);

}  // namespace kit::lnx
