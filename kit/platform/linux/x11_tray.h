// Picture arithmetic of the tray icon, apart from Xlib so that the unit tests
// can check it (inline: the tests link no X11 code).
//
// A tray host decides the size of the icon's window (trayer from our size
// hints, tint2 22x22, icewm 24x24), and the icon set rarely has an image of
// exactly that size. The image is fitted into the window keeping its aspect
// and resampled with a box filter as wide as one destination pixel: for a
// reduction that is the exact area average, for an enlargement it comes down
// to bilinear interpolation. Colours are averaged premultiplied, so that the
// transparent pixels around an icon's outline do not darken its edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::x11::tray {

using platform::Argb;
using platform::Bitmap;
using platform::Rect;
using platform::Size;

// Where an image of `image` size goes inside a window of `box` size: as large
// as fits with its aspect kept, centred, never empty.
inline Rect FitImage(Size image, Size box) {
    if (image.width <= 0 || image.height <= 0 || box.width <= 0 || box.height <= 0) return {};
    int w = box.width;
    int h = (image.height * box.width + image.width / 2) / image.width;
    if (h > box.height) {
        h = box.height;
        w = (image.width * box.height + image.height / 2) / image.height;
    }
    w = std::max(1, w);
    h = std::max(1, h);
    int left = (box.width - w) / 2;
    int top = (box.height - h) / 2;
    return {left, top, left + w, top + h};
}

namespace detail {

// For each destination index along one axis: the source indices it draws on
// and their weights (summing to one).
struct Tap {
    int first = 0;
    std::vector<double> weights;
};

inline std::vector<Tap> Taps(int from, int to) {
    std::vector<Tap> taps(static_cast<std::size_t>(to));
    double ratio = static_cast<double>(from) / to;
    double half = std::max(1.0, ratio) / 2;
    for (int i = 0; i < to; ++i) {
        double centre = (i + 0.5) * ratio;
        double lo = std::max(0.0, centre - half);
        double hi = std::min(static_cast<double>(from), centre + half);
        Tap& tap = taps[static_cast<std::size_t>(i)];
        tap.first = static_cast<int>(std::floor(lo));
        int last = std::min(from - 1, static_cast<int>(std::ceil(hi)) - 1);
        double total = 0;
        for (int s = tap.first; s <= last; ++s) {
            double w = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
            tap.weights.push_back(std::max(0.0, w));
            total += tap.weights.back();
        }
        for (double& w : tap.weights) w /= total;
    }
    return taps;
}

}  // namespace detail

// Resamples `src` (straight alpha) to `size`; the result has straight alpha.
inline Bitmap Resample(const Bitmap& src, Size size) {
    Bitmap out;
    if (src.Empty() || size.width <= 0 || size.height <= 0) return out;
    out.width = size.width;
    out.height = size.height;
    if (src.width == size.width && src.height == size.height) {
        out.pixels = src.pixels;
        return out;
    }
    // Premultiplied channels a, r, g, b as doubles, one row at a time.
    struct Px {
        double a = 0, r = 0, g = 0, b = 0;
    };
    auto load = [](Argb p) {
        double a = (p >> 24 & 0xFF) / 255.0;
        return Px{a, (p >> 16 & 0xFF) * a, (p >> 8 & 0xFF) * a, (p & 0xFF) * a};
    };
    std::vector<detail::Tap> xs = detail::Taps(src.width, size.width);
    std::vector<detail::Tap> ys = detail::Taps(src.height, size.height);

    // Horizontal pass over every source row, then vertical into the result.
    std::vector<Px> wide(static_cast<std::size_t>(size.width) * src.height);
    for (int y = 0; y < src.height; ++y) {
        const Argb* row = &src.pixels[static_cast<std::size_t>(y) * src.width];
        for (int x = 0; x < size.width; ++x) {
            const detail::Tap& tap = xs[static_cast<std::size_t>(x)];
            Px sum;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                Px p = load(row[tap.first + static_cast<int>(k)]);
                double w = tap.weights[k];
                sum.a += p.a * w;
                sum.r += p.r * w;
                sum.g += p.g * w;
                sum.b += p.b * w;
            }
            wide[static_cast<std::size_t>(y) * size.width + x] = sum;
        }
    }
    out.pixels.resize(static_cast<std::size_t>(size.width) * size.height);
    auto channel = [](double v) { return static_cast<Argb>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < size.height; ++y) {
        const detail::Tap& tap = ys[static_cast<std::size_t>(y)];
        for (int x = 0; x < size.width; ++x) {
            Px sum;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                const Px& p = wide[static_cast<std::size_t>(tap.first + static_cast<int>(k)) * size.width + x];
                double w = tap.weights[k];
                sum.a += p.a * w;
                sum.r += p.r * w;
                sum.g += p.g * w;
                sum.b += p.b * w;
            }
            Argb pixel = 0;
            if (sum.a > 0) {
                pixel = channel(sum.a * 255) << 24 | channel(sum.r / sum.a) << 16 |
                        channel(sum.g / sum.a) << 8 | channel(sum.b / sum.a);
            }
            out.pixels[static_cast<std::size_t>(y) * size.width + x] = pixel;
        }
    }
    return out;
}

}  // namespace kit::x11::tray
