// Painting into a window's memory: rectangles replace what is there (as
// XftDrawRect does), pictures and text are blended over it (XRender's Over,
// text as the colour through each glyph's coverage), with the same 8-bit
// arithmetic, so that a picture painted here matches one painted on X11.
// Everything is clipped to the buffer, and text to its clip rectangle too.
#include <algorithm>
#include <vector>

#include "wl_draw.h"

namespace kit::lnx {

namespace {

// a * b / 255, rounded, for 8-bit values.
inline uint32_t Mul(uint32_t a, uint32_t b) {
    uint32_t t = a * b + 0x80;
    return (t + (t >> 8)) >> 8;
}

// Premultiplied `src` Over premultiplied `dst`, each channel.
inline uint32_t Over(uint32_t src, uint32_t dst) {
    uint32_t keep = 255 - (src >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t c = ((src >> shift) & 0xFF) + Mul((dst >> shift) & 0xFF, keep);
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

// Premultiplied `src` scaled by a coverage of `m`.
inline uint32_t In(uint32_t src, uint32_t m) {
    if (m == 255) return src;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) out |= Mul((src >> shift) & 0xFF, m) << shift;
    return out;
}

Rect Cut(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return Rect{};
    return r;
}

}  // namespace

WlCanvas::WlCanvas(WlFonts& fonts, void* pixels, Size size, int stride, Argb background)
    : fonts_(fonts), pixels_(static_cast<unsigned char*>(pixels)), size_(size), stride_(stride) {
    if (!pixels_ || size_.width <= 0 || size_.height <= 0 || stride_ < size_.width * 4) size_ = Size{};
    FillRect({0, 0, size_.width, size_.height}, background);
}

void WlCanvas::FillRect(const Rect& r, Argb colour) {
    Rect cut = Cut(r, {0, 0, size_.width, size_.height});
    uint32_t p = platform::Premultiplied(colour);
    for (int y = cut.top; y < cut.bottom; ++y) std::fill(Row(y) + cut.left, Row(y) + cut.right, p);
}

void WlCanvas::Frame(const Rect& r, int thickness, Argb colour) {
    FillRect({r.left, r.top, r.right, r.top + thickness}, colour);
    FillRect({r.left, r.bottom - thickness, r.right, r.bottom}, colour);
    FillRect({r.left, r.top, r.left + thickness, r.bottom}, colour);
    FillRect({r.right - thickness, r.top, r.right, r.bottom}, colour);
}

void WlCanvas::DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour, const Rect& clip) {
    Rect cut = Cut(clip, {0, 0, size_.width, size_.height});
    if (cut.Width() <= 0 || utf8.empty()) return;
    const WlFonts::Face* face = fonts_.For(font);
    if (!face) return;
    int baseline = at.y + WlFonts::Baseline(face);

    // Where each glyph's image lands, cut to the clip; in 64 bits, so that a
    // pen far out on a long line cannot wrap around.
    struct Placed {
        const WlFonts::Glyph* glyph;
        long long left, top;
    };
    std::vector<Placed> placed;
    Rect ink{cut.right, cut.bottom, cut.left, cut.top};
    fonts_.ForEachGlyph(face, utf8, [&](int pen, const WlFonts::Glyph& g) {
        if (!g.coverage) return;
        long long left = static_cast<long long>(at.x) + pen + g.left, top = static_cast<long long>(baseline) + g.top;
        if (left >= cut.right || top >= cut.bottom || left + g.width <= cut.left || top + g.height <= cut.top) return;
        placed.push_back({&g, left, top});
        ink.left = std::min(ink.left, static_cast<int>(std::max<long long>(left, cut.left)));
        ink.top = std::min(ink.top, static_cast<int>(std::max<long long>(top, cut.top)));
        ink.right = std::max(ink.right, static_cast<int>(std::min<long long>(left + g.width, cut.right)));
        ink.bottom = std::max(ink.bottom, static_cast<int>(std::min<long long>(top + g.height, cut.bottom)));
    });
    if (placed.empty()) return;

    // The glyphs are added into one mask (saturating where they overlap,
    // as a slanted line's do) and the colour goes through it once: what
    // the X server does with a line of glyphs.
    int w = ink.Width();
    std::vector<uint8_t> mask(static_cast<std::size_t>(w) * ink.Height(), 0);
    for (const Placed& p : placed) {
        const WlFonts::Glyph& g = *p.glyph;
        int x0 = static_cast<int>(std::max<long long>(p.left, ink.left));
        int x1 = static_cast<int>(std::min<long long>(p.left + g.width, ink.right));
        int y0 = static_cast<int>(std::max<long long>(p.top, ink.top));
        int y1 = static_cast<int>(std::min<long long>(p.top + g.height, ink.bottom));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* cover = &g.coverage[static_cast<std::size_t>(y - p.top) * g.width];
            uint8_t* out = &mask[static_cast<std::size_t>(y - ink.top) * w];
            for (int x = x0; x < x1; ++x)
                out[x - ink.left] = static_cast<uint8_t>(std::min(255, out[x - ink.left] + cover[x - p.left]));
        }
    }
    uint32_t src = platform::Premultiplied(colour);
    for (int y = ink.top; y < ink.bottom; ++y) {
        const uint8_t* m = &mask[static_cast<std::size_t>(y - ink.top) * w];
        uint32_t* row = Row(y);
        for (int x = ink.left; x < ink.right; ++x)
            if (m[x - ink.left]) row[x] = Over(In(src, m[x - ink.left]), row[x]);
    }
}

void WlCanvas::DrawBitmap(Point at, const Bitmap& bitmap) {
    if (bitmap.Empty() || bitmap.width > 4096 || bitmap.height > 4096 ||
        bitmap.pixels.size() < static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height))
        return;
    long long right = static_cast<long long>(at.x) + bitmap.width, bottom = static_cast<long long>(at.y) + bitmap.height;
    if (at.x >= size_.width || at.y >= size_.height || right <= 0 || bottom <= 0) return;
    int x0 = std::max(at.x, 0), x1 = static_cast<int>(std::min<long long>(right, size_.width));
    int y0 = std::max(at.y, 0), y1 = static_cast<int>(std::min<long long>(bottom, size_.height));
    for (int y = y0; y < y1; ++y) {
        const Argb* src = &bitmap.pixels[static_cast<std::size_t>(y - at.y) * bitmap.width];
        uint32_t* row = Row(y);
        for (int x = x0; x < x1; ++x)
            if (Argb p = src[x - at.x]; p >> 24) row[x] = Over(platform::Premultiplied(p), row[x]);
    }
}

}  // namespace kit::lnx
