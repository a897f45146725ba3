// The Canvas over GDI. Text goes through ExtTextOutW in fonts made with
// CreateFontW; bitmaps are premultiplied into a 32-bit DIB section and
// AlphaBlend-ed, which is how GDI blends straight ARGB over what is there.
#pragma once

#include "win32_platform.h"

namespace kit::win32 {

// Whether a bitmap has a sane size and all its pixels.
bool Drawable(const Bitmap& bitmap);

// An icon of the bitmap's own size, alpha included; null when the system
// refuses one. The caller destroys it.
HICON IconFromBitmap(const Bitmap& bitmap);

class GdiCanvas : public Canvas {
public:
    GdiCanvas(Win32Platform& platform, HDC dc) : platform_(platform), dc_(dc) {}
    void FillRect(const Rect& r, Argb colour) override;
    void DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour,
                  const Rect& clip) override;
    void DrawBitmap(Point at, const Bitmap& bitmap) override;

protected:
    Win32Platform& platform_;
    HDC dc_;
};

// Draws into a bitmap of the window's size, first filled with the window's
// background, then copied to the window in one go.
class OffscreenCanvas final : public GdiCanvas {
public:
    OffscreenCanvas(Win32Platform& platform, HDC target, int width, int height, Argb background);
    ~OffscreenCanvas() override;
    OffscreenCanvas(const OffscreenCanvas&) = delete;
    OffscreenCanvas& operator=(const OffscreenCanvas&) = delete;

    // False when the system had no memory for the buffer.
    bool Ready() const { return bitmap_ != nullptr; }
    void CopyTo(HDC target);

private:
    int width_;
    int height_;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
};

}  // namespace kit::win32
