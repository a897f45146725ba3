// The Canvas that windows paint with, over a GDI device context, and the
// off-screen canvas that the form is painted with, so that it is painted
// into a memory bitmap and copied in one go and never shows half a frame.
#pragma once

#include "win32_platform.h"

namespace kit::win32 {

// Whether a bitmap has a sane size and all its pixels.
bool Drawable(const Bitmap& bitmap);

// The DIB header of a top-down 32-bit ARGB bitmap.
BITMAPINFO TopDownArgb(int width, int height);
std::size_t PixelCount(const Bitmap& b);

// Selects a GDI object into a DC for as long as it lives.
class SelectIn {
public:
    SelectIn(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~SelectIn() {
        if (previous_) SelectObject(dc_, previous_);
    }
    SelectIn(const SelectIn&) = delete;
    SelectIn& operator=(const SelectIn&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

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
