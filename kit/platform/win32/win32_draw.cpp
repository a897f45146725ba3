// Drawing, fonts and text metrics. A FontSpec's pixel height is the height
// of the characters, which CreateFontW takes as a negative height; the line
// height the layer lays out with is the font's tmHeight (Tahoma at 11 px:
// 13 px).
#include "win32_draw.h"

#include <cstring>

namespace kit::win32 {

namespace {

// Pictures beyond this are not something a form draws; refusing them keeps a
// bogus size from asking GDI for gigabytes.
constexpr int kMaxBitmapSide = 4096;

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

}  // namespace

bool Drawable(const Bitmap& b) {
    return !b.Empty() && b.width <= kMaxBitmapSide && b.height <= kMaxBitmapSide &&
           b.pixels.size() >= PixelCount(b);
}

HICON IconFromBitmap(const Bitmap& bitmap) {
    if (!Drawable(bitmap)) return nullptr;
    BITMAPINFO info = TopDownArgb(bitmap.width, bitmap.height);
    void* bits = nullptr;
    HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!colour || !bits) {
        if (colour) DeleteObject(colour);
        return nullptr;
    }
    // Icons take straight alpha, as the bitmap has it.
    std::memcpy(bits, bitmap.pixels.data(), PixelCount(bitmap) * sizeof(Argb));

    // The AND mask still matters where alpha is ignored (remote sessions,
    // fewer colours): set where the picture is fully transparent. Rows of a
    // monochrome bitmap are padded to 16 bits.
    std::size_t stride = (static_cast<std::size_t>(bitmap.width) + 15) / 16 * 2;
    std::vector<uint8_t> maskBits(stride * static_cast<std::size_t>(bitmap.height), 0);
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x)
            if ((bitmap.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(bitmap.width) +
                               static_cast<std::size_t>(x)] >> 24) == 0)
                maskBits[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) / 8] |=
                    static_cast<uint8_t>(0x80u >> (x % 8));
    HBITMAP mask = CreateBitmap(bitmap.width, bitmap.height, 1, 1, maskBits.data());

    HICON icon = nullptr;
    if (mask) {
        ICONINFO ii{};
        ii.fIcon = TRUE;
        ii.hbmMask = mask;
        ii.hbmColor = colour;
        icon = CreateIconIndirect(&ii);  // copies both bitmaps
        DeleteObject(mask);
    }
    DeleteObject(colour);
    return icon;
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

HFONT Win32Platform::FontFor(const FontSpec& font) {
    std::wstring family = Wide(font.family.empty() ? std::string("Tahoma") : font.family);
    // LOGFONT's face name holds 31 characters and a terminator.
    if (family.size() > 31) family.resize(31);
    std::wstring key = family + L'|' + std::to_wstring(font.pixelHeight) + (font.bold ? L"b" : L"") +
                       (font.italic ? L"i" : L"");
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;

    int height = font.pixelHeight > 0 ? -font.pixelHeight : font.pixelHeight;
    HFONT made = CreateFontW(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, font.italic ? TRUE : FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, family.c_str());
    // The stock font is never deleted, so it is not kept in the cache.
    if (!made) return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts_[key] = made;
    return made;
}

Size Win32Platform::MeasureText(const std::string& utf8, const FontSpec& font) {
    HDC dc = GetDC(nullptr);
    if (!dc) return {0, font.pixelHeight};
    Size size{0, font.pixelHeight};
    {
        SelectIn select(dc, FontFor(font));
        std::wstring text = Wide(utf8);
        SIZE extent{0, 0};
        if (!text.empty() && GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent))
            size.width = extent.cx;
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(dc, &metrics)) size.height = metrics.tmHeight;
    }
    ReleaseDC(nullptr, dc);
    return size;
}

std::optional<Argb> Win32Platform::SystemColour(int index) {
    // COLOR_SCROLLBAR (0) to COLOR_MENUBAR (30).
    if (index < 0 || index > 30) return std::nullopt;
    return ColorRefToArgb(GetSysColor(index));
}

}  // namespace kit::win32
