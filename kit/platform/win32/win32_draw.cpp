// Painting with GDI. Text goes through ExtTextOutW with a clip rectangle;
// pictures (straight-alpha ARGB) are premultiplied into a 32-bit DIB section
// and AlphaBlend-ed over what is already painted.
//
// The off-screen canvas is made afresh for every WM_PAINT: a memory bitmap
// lives only as long as one picture of the window.
#include "win32_draw.h"

#include <cstring>

namespace kit::win32 {

namespace {

// Pictures beyond this are not something a form draws; refusing them keeps a
// bogus size from asking GDI for gigabytes.
constexpr int kMaxBitmapSide = 4096;

}  // namespace

BITMAPINFO TopDownArgb(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top-down, as Bitmap has them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

std::size_t PixelCount(const Bitmap& b) {
    return static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height);
}

bool Drawable(const Bitmap& b) {
    return !b.Empty() && b.width <= kMaxBitmapSide && b.height <= kMaxBitmapSide &&
           b.pixels.size() >= PixelCount(b);
}

void GdiCanvas::FillRect(const Rect& r, Argb colour) {
    RECT rc{r.left, r.top, r.right, r.bottom};
    HGDIOBJ brush = GetStockObject(DC_BRUSH);
    SetDCBrushColor(dc_, ArgbToColorRef(colour));
    ::FillRect(dc_, &rc, static_cast<HBRUSH>(brush));
}

void GdiCanvas::DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour,
                         const Rect& clip) {
    std::wstring text = Wide(utf8);
    if (text.empty()) return;
    SelectIn select(dc_, platform_.FontFor(font));
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, ArgbToColorRef(colour));
    SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    RECT rc{clip.left, clip.top, clip.right, clip.bottom};
    ExtTextOutW(dc_, at.x, at.y, ETO_CLIPPED, &rc, text.c_str(), static_cast<UINT>(text.size()),
                nullptr);
}

void GdiCanvas::DrawBitmap(Point at, const Bitmap& bitmap) {
    if (!Drawable(bitmap)) return;
    BITMAPINFO info = TopDownArgb(bitmap.width, bitmap.height);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits) {
        if (dib) DeleteObject(dib);
        return;
    }
    std::size_t count = PixelCount(bitmap);
    std::vector<uint32_t> premultiplied = Premultiply(bitmap.pixels);
    std::memcpy(bits, premultiplied.data(), count * sizeof(uint32_t));

    HDC source = CreateCompatibleDC(dc_);
    if (source) {
        {
            SelectIn select(source, dib);
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            AlphaBlend(dc_, at.x, at.y, bitmap.width, bitmap.height, source, 0, 0, bitmap.width,
                       bitmap.height, blend);
        }
        DeleteDC(source);
    }
    DeleteObject(dib);
}

OffscreenCanvas::OffscreenCanvas(Win32Platform& platform, HDC target, int width, int height,
                                 Argb background)
    : GdiCanvas(platform, CreateCompatibleDC(target)), width_(width), height_(height) {
    if (!dc_) return;
    bitmap_ = CreateCompatibleBitmap(target, width, height);
    if (!bitmap_) return;
    previous_ = SelectObject(dc_, bitmap_);
    FillRect({0, 0, width, height}, background);
}

OffscreenCanvas::~OffscreenCanvas() {
    if (previous_) SelectObject(dc_, previous_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
}

void OffscreenCanvas::CopyTo(HDC target) {
    BitBlt(target, 0, 0, width_, height_, dc_, 0, 0, SRCCOPY);
}

}  // namespace kit::win32
