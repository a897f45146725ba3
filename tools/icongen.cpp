// Draws Sveglo's icon, a computer mouse seen from above, and writes the icon
// set (res/sveglo.ico) that the program and its installers carry.
//
// The picture is drawn from geometry rather than kept as artwork so that every
// size comes from the same shape and the set can be rebuilt exactly: the
// output must be byte for byte the file in the repository, which a test checks.
// That is why nothing here depends on time, locale or memory addresses, and why
// coverage is counted in whole subsamples instead of being accumulated as
// floating-point sums.
//
// The small sizes are fitted to the pixel grid by hand-picked rules (even
// widths so the body centres on a pixel boundary, whole-pixel outlines), since
// a straight scale-down of the large picture turns a thin outline into mush.
//
// Usage: sveglo-icongen OUTPUT.ico
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "png_encode.h"

namespace {

struct Rgb {
    int r, g, b;
};

constexpr Rgb kOutline{0x38, 0x5D, 0x8A};
constexpr Rgb kFill{0xC6, 0xD8, 0xF1};
constexpr Rgb kMidBlue{0x7F, 0x9B, 0xBE};
constexpr Rgb kBlack{0, 0, 0};

// One drawn pixel, straight alpha.
struct Pixel {
    Rgb c{0, 0, 0};
    int a = 0;
};

struct Image {
    int size = 0;
    std::vector<Pixel> px;
    Pixel& at(int x, int y) { return px[static_cast<std::size_t>(y * size + x)]; }
    const Pixel& at(int x, int y) const { return px[static_cast<std::size_t>(y * size + x)]; }
};

// ---------------------------------------------------------------- geometry

struct Layout {
    int n;                // image size
    double left, right;   // body's straight sides
    double capHeight;     // height of the rounded top and bottom
    double outline;       // outline thickness
    bool ring;            // a one-pixel mid-blue ring inside the outline
    double wheelLeft, wheelRight, wheelTop, wheelBottom;
    bool wheelRound;      // rounded wheel ends only where there is room to see them
    Rgb wheelColour;
};

int RoundEven(double v) { return 2 * static_cast<int>(std::lround(v / 2)); }

Layout LayoutFor(int n) {
    Layout l{};
    l.n = n;
    const int width = RoundEven(0.71 * n);
    l.left = (n - width) / 2;
    l.right = l.left + width;
    l.capHeight = n / 3.0;
    l.outline = static_cast<double>(std::lround(n / 16.0));
    l.ring = n <= 16;
    const int wheelWidth = std::max(2, RoundEven(0.04 * width));
    l.wheelLeft = (n - wheelWidth) / 2;
    l.wheelRight = l.wheelLeft + wheelWidth;
    l.wheelTop = static_cast<double>(std::lround(0.16 * n));
    l.wheelBottom = static_cast<double>(std::lround(0.37 * n));
    l.wheelRound = n >= 64;
    l.wheelColour = n <= 16 ? kMidBlue : kOutline;
    return l;
}

// Inside the body shrunk by `inset`: straight sides through the middle third,
// elliptical caps above and below.
bool InBody(const Layout& l, double x, double y, double inset) {
    const double cx = (l.left + l.right) / 2;
    const double a = (l.right - l.left) / 2 - inset;
    const double b = l.capHeight - inset;
    if (a <= 0 || b <= 0) return false;
    const double dx = (x - cx) / a;
    const double topCentre = l.capHeight;
    const double bottomCentre = l.n - l.capHeight;
    double dy = 0;
    if (y < topCentre) dy = (y - topCentre) / b;
    else if (y > bottomCentre) dy = (y - bottomCentre) / b;
    return dx * dx + dy * dy <= 1.0;
}

bool InWheel(const Layout& l, double x, double y) {
    if (x < l.wheelLeft || x >= l.wheelRight) return false;
    if (!l.wheelRound) return y >= l.wheelTop && y < l.wheelBottom;
    const double r = (l.wheelRight - l.wheelLeft) / 2;
    const double cx = l.wheelLeft + r;
    const double cy = std::clamp(y, l.wheelTop + r, l.wheelBottom - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// What colour one point of the picture is; alpha 0 outside.
Pixel Sample(const Layout& l, double x, double y) {
    if (!InBody(l, x, y, 0)) return {};
    if (InWheel(l, x, y)) return {l.wheelColour, 255};
    if (!InBody(l, x, y, l.outline)) return {kOutline, 255};
    if (l.ring && !InBody(l, x, y, l.outline + 1)) return {kMidBlue, 255};
    return {kFill, 255};
}

// Supersampled rendering; edges get partial alpha.
Image Render(int n) {
    constexpr int kSub = 16;
    const Layout l = LayoutFor(n);
    Image img{n, std::vector<Pixel>(static_cast<std::size_t>(n * n))};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Premultiplied sums over the subsamples, in integers so the
            // result cannot drift between builds.
            long r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    const double px = x + (sx + 0.5) / kSub;
                    const double py = y + (sy + 0.5) / kSub;
                    const Pixel s = Sample(l, px, py);
                    if (s.a == 0) continue;
                    r += s.c.r;
                    g += s.c.g;
                    b += s.c.b;
                    a += 255;
                }
            }
            Pixel& p = img.at(x, y);
            if (a == 0) continue;
            const long cover = a / 255;  // covered subsamples
            p.a = static_cast<int>((a + kSub * kSub / 2) / (kSub * kSub));
            if (p.a == 0) continue;
            p.c = {static_cast<int>((r + cover / 2) / cover), static_cast<int>((g + cover / 2) / cover),
                   static_cast<int>((b + cover / 2) / cover)};
        }
    }
    return img;
}

// The pixel-fitted rendering for the small sizes. The body's silhouette is
// decided per pixel (at least half covered), and the outline and ring are the
// body pixels within whole-pixel distances of the outside, so the inner edges
// stay crisp; only the outer rim keeps some partial alpha to soften the
// stair-steps of the curves.
Image RenderFitted(int n) {
    constexpr int kSub = 16;
    const Layout l = LayoutFor(n);
    const auto idx = [n](int x, int y) { return static_cast<std::size_t>(y * n + x); };
    std::vector<int> cover(static_cast<std::size_t>(n * n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx)
                    if (InBody(l, x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub, 0)) ++cover[idx(x, y)];
    const auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < n && y < n && 2 * cover[idx(x, y)] >= kSub * kSub;
    };
    const int t = static_cast<int>(l.outline);
    const int reach = t + (l.ring ? 1 : 0);
    Image img{n, std::vector<Pixel>(static_cast<std::size_t>(n * n))};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            Pixel& p = img.at(x, y);
            if (!inside(x, y)) {
                const int c = cover[idx(x, y)];
                if (c > 0) p = {kOutline, (c * 255 + kSub * kSub / 2) / (kSub * kSub)};
                continue;
            }
            int d2 = (reach + 1) * (reach + 1);
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx)
                    if (!inside(x + dx, y + dy)) d2 = std::min(d2, dx * dx + dy * dy);
            const double cx = x + 0.5, cy = y + 0.5;
            if (InWheel(l, cx, cy)) p = {l.wheelColour, 255};
            else if (d2 <= t * t) p = {kOutline, 255};
            else if (l.ring && d2 <= (t + 1) * (t + 1)) p = {kMidBlue, 255};
            else p = {kFill, 255};
        }
    }
    return img;
}

// ---------------------------------------------------------------- palettes

int Dist2(const Rgb& p, const Rgb& q) {
    return (p.r - q.r) * (p.r - q.r) + (p.g - q.g) * (p.g - q.g) + (p.b - q.b) * (p.b - q.b);
}

// Index 0 must be black: hard-edged images paint their transparent pixels with
// it, and the mask only hides what is black underneath.
std::vector<Rgb> StandardPalette16() {
    return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}

// Our own 256 colours: the icon's colours exactly, a ramp between outline and
// fill for the blended edge pixels, then a colour cube and greys so the palette
// is a sensible one for anything else shown with it.
std::vector<Rgb> OwnPalette256() {
    std::vector<Rgb> pal{kBlack, kOutline, kFill, kMidBlue};
    constexpr int kSteps = 24;
    for (int i = 1; i <= kSteps; ++i) {
        const int t = i * 256 / (kSteps + 1);
        pal.push_back({kOutline.r + (kFill.r - kOutline.r) * t / 256,
                       kOutline.g + (kFill.g - kOutline.g) * t / 256,
                       kOutline.b + (kFill.b - kOutline.b) * t / 256});
    }
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                if (r + g + b > 0) pal.push_back({r * 51, g * 51, b * 51});
    for (int i = 1; pal.size() < 256; ++i) {
        const int v = i * 17 + 8;
        pal.push_back({v, v, v});
    }
    return pal;
}

uint8_t Nearest(const std::vector<Rgb>& pal, const Rgb& c, bool skipBlack) {
    int best = -1, bestD = 0;
    for (std::size_t i = skipBlack ? 1 : 0; i < pal.size(); ++i) {
        const int d = Dist2(pal[i], c);
        if (best < 0 || d < bestD) {
            best = static_cast<int>(i);
            bestD = d;
        }
    }
    return static_cast<uint8_t>(best);
}

// A hard-edged paletted version: pixels at least half covered become opaque,
// the rest transparent (index 0, mask set).
struct Indexed {
    int size = 0;
    std::vector<uint8_t> index;
    std::vector<bool> transparent;
};

Indexed Quantise(const Image& img, const std::vector<Rgb>& pal, bool dither) {
    const int n = img.size;
    Indexed out{n, std::vector<uint8_t>(static_cast<std::size_t>(n * n)),
                std::vector<bool>(static_cast<std::size_t>(n * n))};
    // Error diffusion at half strength: just enough to break up banding in
    // the blended edges without speckling the flat fill.
    std::vector<std::array<int, 3>> err(static_cast<std::size_t>((n + 2) * 2));
    auto e = [&](int row, int x) -> std::array<int, 3>& {
        return err[static_cast<std::size_t>((row & 1) * (n + 2) + x + 1)];
    };
    for (int y = 0; y < n; ++y) {
        for (int x = -1; x <= n; ++x) e(y + 1, x) = {0, 0, 0};
        for (int x = 0; x < n; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * n + x);
            const Pixel& p = img.at(x, y);
            if (p.a < 128) {
                out.index[i] = 0;
                out.transparent[i] = true;
                continue;
            }
            Rgb want = p.c;
            if (dither) {
                const auto& d = e(y, x);
                want = {std::clamp(p.c.r + d[0] / 32, 0, 255), std::clamp(p.c.g + d[1] / 32, 0, 255),
                        std::clamp(p.c.b + d[2] / 32, 0, 255)};
            }
            const uint8_t k = Nearest(pal, want, true);
            out.index[i] = k;
            if (dither) {
                // Weights 7/3/5/1 of sixteen, halved: hence /32 above.
                const int er[3] = {want.r - pal[k].r, want.g - pal[k].g, want.b - pal[k].b};
                for (int c = 0; c < 3; ++c) {
                    e(y, x + 1)[c] += er[c] * 7;
                    e(y + 1, x - 1)[c] += er[c] * 3;
                    e(y + 1, x)[c] += er[c] * 5;
                    e(y + 1, x + 1)[c] += er[c] * 1;
                }
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------- writing

void Put16(std::vector<uint8_t>& v, unsigned x) {
    v.push_back(static_cast<uint8_t>(x & 0xFF));
    v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

int Stride(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

void PutInfoHeader(std::vector<uint8_t>& v, int n, int bpp) {
    const uint32_t imageBytes = static_cast<uint32_t>((Stride(n, bpp) + Stride(n, 1)) * n);
    Put32(v, 40);
    Put32(v, static_cast<uint32_t>(n));
    Put32(v, static_cast<uint32_t>(2 * n));  // colour rows plus mask rows
    Put16(v, 1);
    Put16(v, static_cast<unsigned>(bpp));
    Put32(v, 0);  // uncompressed
    Put32(v, imageBytes);
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, 0);  // a full palette
    Put32(v, 0);
}

void PutMask(std::vector<uint8_t>& v, int n, const std::vector<bool>& transparent) {
    const int stride = Stride(n, 1);
    for (int y = n - 1; y >= 0; --y) {
        std::vector<uint8_t> row(static_cast<std::size_t>(stride));
        for (int x = 0; x < n; ++x)
            if (transparent[static_cast<std::size_t>(y * n + x)])
                row[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        v.insert(v.end(), row.begin(), row.end());
    }
}

std::vector<uint8_t> PalettedBitmap(const Indexed& img, const std::vector<Rgb>& pal, int bpp) {
    const int n = img.size;
    std::vector<uint8_t> v;
    PutInfoHeader(v, n, bpp);
    for (std::size_t i = 0; i < (1u << bpp); ++i) {
        const Rgb c = i < pal.size() ? pal[i] : kBlack;
        v.push_back(static_cast<uint8_t>(c.b));
        v.push_back(static_cast<uint8_t>(c.g));
        v.push_back(static_cast<uint8_t>(c.r));
        v.push_back(0);
    }
    const int stride = Stride(n, bpp);
    const int perByte = 8 / bpp;
    for (int y = n - 1; y >= 0; --y) {
        std::vector<uint8_t> row(static_cast<std::size_t>(stride));
        for (int x = 0; x < n; ++x) {
            const int k = img.index[static_cast<std::size_t>(y * n + x)];
            const int shift = (perByte - 1 - x % perByte) * bpp;
            row[static_cast<std::size_t>(x / perByte)] |= static_cast<uint8_t>(k << shift);
        }
        v.insert(v.end(), row.begin(), row.end());
    }
    PutMask(v, n, img.transparent);
    return v;
}

std::vector<uint8_t> TrueColourBitmap(const Image& img) {
    const int n = img.size;
    std::vector<uint8_t> v;
    PutInfoHeader(v, n, 32);
    std::vector<bool> transparent(static_cast<std::size_t>(n * n));
    for (int y = n - 1; y >= 0; --y) {
        for (int x = 0; x < n; ++x) {
            const Pixel& p = img.at(x, y);
            // Where the mask shows through, the colour must be black or
            // systems that draw with the mask would invert the background.
            const Rgb c = p.a == 0 ? kBlack : p.c;
            v.push_back(static_cast<uint8_t>(c.b));
            v.push_back(static_cast<uint8_t>(c.g));
            v.push_back(static_cast<uint8_t>(c.r));
            v.push_back(static_cast<uint8_t>(p.a));
            transparent[static_cast<std::size_t>(y * n + x)] = p.a == 0;
        }
    }
    PutMask(v, n, transparent);
    return v;
}

std::vector<uint8_t> EncodePng(const Image& img, int filters, int strategy) {
    std::vector<uint8_t> rgba(static_cast<std::size_t>(img.size * img.size * 4));
    for (std::size_t i = 0; i < img.px.size(); ++i) {
        const Pixel& p = img.px[i];
        const Rgb c = p.a == 0 ? kBlack : p.c;
        rgba[i * 4 + 0] = static_cast<uint8_t>(c.r);
        rgba[i * 4 + 1] = static_cast<uint8_t>(c.g);
        rgba[i * 4 + 2] = static_cast<uint8_t>(c.b);
        rgba[i * 4 + 3] = static_cast<uint8_t>(p.a);
    }
    return tools::EncodeRgbaPng(rgba, img.size, img.size, filters, strategy);
}

// The smallest of a few encoder settings; all of them are deterministic.
std::vector<uint8_t> SmallestPng(const Image& img) {
    std::vector<uint8_t> best;
    for (int filters : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                        PNG_ALL_FILTERS}) {
        for (int strategy : {0 /* default */, 1 /* filtered */}) {
            std::vector<uint8_t> png = EncodePng(img, filters, strategy);
            if (best.empty() || png.size() < best.size()) best = std::move(png);
        }
    }
    return best;
}

struct Entry {
    int size;
    int bpp;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> IconFile(const std::vector<Entry>& entries) {
    std::vector<uint8_t> v;
    Put16(v, 0);
    Put16(v, 1);  // an icon, not a cursor
    Put16(v, static_cast<unsigned>(entries.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        v.push_back(static_cast<uint8_t>(e.size >= 256 ? 0 : e.size));
        v.push_back(static_cast<uint8_t>(e.size >= 256 ? 0 : e.size));
        v.push_back(static_cast<uint8_t>(e.bpp == 4 ? 16 : 0));
        v.push_back(0);
        Put16(v, 1);
        Put16(v, static_cast<unsigned>(e.bpp));
        Put32(v, static_cast<uint32_t>(e.data.size()));
        Put32(v, offset);
        offset += static_cast<uint32_t>(e.data.size());
    }
    for (const Entry& e : entries) v.insert(v.end(), e.data.begin(), e.data.end());
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: sveglo-icongen OUTPUT.ico\n";
        return 2;
    }
    try {
        // The true-colour images from 32 pixels up can afford smooth inner
        // edges; at 16 pixels, and wherever edges are hard, the fitted
        // rendering's whole-pixel outline reads better.
        const Image i16 = RenderFitted(16), i32 = RenderFitted(32), i48 = RenderFitted(48);
        const Image smooth32 = Render(32), smooth48 = Render(48), i256 = Render(256);
        const auto vga = StandardPalette16();
        const auto own = OwnPalette256();
        // The order is the one older systems expect to scan: 16 colours first,
        // then 256, then true colour, each from large to small.
        const std::vector<Entry> entries{
            {32, 4, PalettedBitmap(Quantise(i32, vga, false), vga, 4)},
            {16, 4, PalettedBitmap(Quantise(i16, vga, false), vga, 4)},
            {48, 8, PalettedBitmap(Quantise(i48, own, true), own, 8)},
            {32, 8, PalettedBitmap(Quantise(i32, own, true), own, 8)},
            {16, 8, PalettedBitmap(Quantise(i16, own, true), own, 8)},
            {256, 32, SmallestPng(i256)},
            {48, 32, TrueColourBitmap(smooth48)},
            {32, 32, TrueColourBitmap(smooth32)},
            {16, 32, TrueColourBitmap(i16)},
        };
        const std::vector<uint8_t> file = IconFile(entries);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "sveglo-icongen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
