#include "box_rules.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kit::lnx::box {

namespace {

// 221 at granularity 2 becomes 222; a granularity of 1 or less changes nothing.
int RoundUp(int v, int granularity) { return granularity > 1 ? (v + granularity - 1) / granularity * granularity : v; }

}  // namespace

std::vector<std::string> Wrap(const std::string& text, int maxWidth, const FontSpec& font, const Measure& measure) {
    // Paragraphs end at line breaks (a break at the very end closes the last
    // one, it opens none); words are the runs between blanks.
    constexpr std::string_view kBlanks = " \t\v\f\r";
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view paragraph(text.data() + start, end - start);
        start = end + 1;
        std::string line;
        bool any = false;
        for (std::size_t at = paragraph.find_first_not_of(kBlanks); at != std::string_view::npos;
             at = paragraph.find_first_not_of(kBlanks, at)) {
            std::size_t stop = std::min(paragraph.find_first_of(kBlanks, at), paragraph.size());
            std::string word(paragraph.substr(at, stop - at));
            at = stop;
            any = true;
            std::string candidate = line.empty() ? word : line + ' ' + word;
            if (!line.empty() && measure(candidate, font).width > maxWidth) {
                lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
        }
        lines.push_back(any ? line : std::string());
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

Layout LayoutFor(const std::string& text, int dpi, const Measure& measure, int granularity) {
    auto s = [dpi](int v) { return platform::ScaleForDpi(v, dpi); };
    Layout l;
    l.dpi = dpi;
    l.font = FontSpec{"Tahoma", s(11), false, false};
    l.pad = s(12);
    l.sign = ErrorSign(s(32));
    Size button{s(75), s(23)};
    int strip = button.height + 2 * s(11);

    l.lines = Wrap(text, s(420), l.font, measure);
    int textWidth = 0;
    for (const std::string& line : l.lines) textWidth = std::max(textWidth, measure(line, l.font).width);
    // One height serves all lines, taken from a sample with a capital and a descender; at least 1,
    // should the measure give 0.
    l.lineHeight = std::max(1, measure("Xg", l.font).height);
    int textHeight = l.lineHeight * static_cast<int>(l.lines.size());

    int textLeft = l.pad + l.sign.width + s(10);
    l.panelHeight = std::max(l.sign.height, textHeight) + 2 * l.pad;
    // Text shorter than the sign is centred beside it, taller text starts level with it. With a
    // pad of 12, a sign of 32 and one line of 13, the text starts at 12 + 19 / 2 = 21.
    l.textAt = {textLeft, l.pad + std::max(0, (l.sign.height - textHeight) / 2)};
    l.size.width = RoundUp(std::max({textLeft + textWidth + 2 * l.pad, button.width + 2 * l.pad, s(220)}), granularity);
    l.size.height = RoundUp(l.panelHeight + strip, granularity);
    int top = l.panelHeight + s(11);
    // Placed from the rounded width, so the button keeps its distance from the right edge whatever
    // the granularity added.
    l.button = Rect{l.size.width - l.pad - button.width, top, l.size.width - l.pad, top + button.height};
    return l;
}

Bitmap ErrorSign(int size) {
    Bitmap b;
    size = std::clamp(size, 1, 1024);
    b.width = b.height = size;
    b.pixels.assign(static_cast<std::size_t>(size) * size, 0);
    // The radius stays half a pixel inside the bitmap, which leaves room for the soft edge.
    double c = size / 2.0, r = size / 2.0 - 0.5;
    double arm = size * 0.19, half = std::max(1.0, size * 0.055);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Each pixel sampled 4 x 4 times.
            int disc = 0, edge = 0, cross = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    double px = x + (sx + 0.5) / 4 - c, py = y + (sy + 0.5) / 4 - c;
                    double d = std::sqrt(px * px + py * py);
                    if (d > r) continue;
                    ++disc;
                    // The rim is one pixel wide up to size 32 and grows from there, to two at 64.
                    if (d > r - std::max(1.0, size / 32.0)) ++edge;
                    // Two diagonal bars, each `arm` long from the centre.
                    double u = (px + py) / std::sqrt(2.0), v = (px - py) / std::sqrt(2.0);
                    // u and v are the axes turned by 45 degrees, so each diagonal bar is a plain
                    // rectangle test. At size 32 the bars end about 6 pixels from the centre and
                    // the rim begins at 14.5, so no sample counts as both.
                    if ((std::abs(u) <= half && std::abs(v) <= arm) || (std::abs(v) <= half && std::abs(u) <= arm))
                        ++cross;
                }
            if (!disc) continue;
            // Red body, a darker rim, white cross; mixed by coverage.
            int body = disc - edge - cross;
            double fr = body * 232.0 + edge * 160.0 + cross * 255.0;
            double fg = body * 17.0 + edge * 10.0 + cross * 255.0;
            double fb = body * 35.0 + edge * 20.0 + cross * 255.0;
            // Colour is averaged over the covered samples alone and coverage goes into alpha, so
            // the pixels are not premultiplied. Half covered by body, 8 of 16, gives the full red
            // with alpha 128.
            auto channel = [&](double sum) { return static_cast<Argb>(std::lround(sum / disc)); };
            Argb alpha = static_cast<Argb>(std::lround(disc * 255.0 / 16));
            b.pixels[static_cast<std::size_t>(y) * size + x] =
                alpha << 24 | channel(fr) << 16 | channel(fg) << 8 | channel(fb);
        }
    return b;
}

void Paint(Canvas& canvas, const Layout& l, Point o, bool pressed, const Measure& measure) {
    auto at = [o](Rect r) { return Rect{r.left + o.x, r.top + o.y, r.right + o.x, r.bottom + o.y}; };
    canvas.FillRect(at({0, 0, l.size.width, l.panelHeight}), kPanel);
    canvas.FillRect(at({0, l.panelHeight, l.size.width, l.size.height}), kStrip);
    canvas.DrawBitmap({o.x + l.pad, o.y + l.pad}, l.sign);
    // Ends at the panel's bottom and one pad before the right edge, which keeps text out of the
    // strip.
    Rect clip = at({0, 0, l.size.width - l.pad, l.panelHeight});
    for (std::size_t i = 0; i < l.lines.size(); ++i)
        canvas.DrawText({o.x + l.textAt.x, o.y + l.textAt.y + static_cast<int>(i) * l.lineHeight}, l.lines[i], l.font,
                        kText, clip);

    Rect b = at(l.button);
    // The border is what the smaller face painted on top leaves uncovered: one pixel, or two while
    // pressed.
    canvas.FillRect(b, kAccent);
    int inset = pressed ? 2 : 1;
    canvas.FillRect({b.left + inset, b.top + inset, b.right - inset, b.bottom - inset},
                    pressed ? kButtonPressed : kButtonFace);
    Size label = measure("OK", l.font);
    canvas.DrawText({b.left + (b.Width() - label.width) / 2, b.top + (b.Height() - label.height) / 2}, "OK", l.font,
                    kText, b);
}

// `p` is relative to the box's corner; inside a frame the caller has to subtract Frame::content
// first.
bool OnButton(const Layout& l, Point p) {
    return p.x >= l.button.left && p.x < l.button.right && p.y >= l.button.top && p.y < l.button.bottom;
}

bool DismissKey(uint32_t evdevCode) {
    // KEY_ENTER, KEY_KPENTER, KEY_ESC, KEY_SPACE.
    return evdevCode == 28 || evdevCode == 96 || evdevCode == 1 || evdevCode == 57;
}

Frame FrameFor(Size content, int dpi) {
    auto s = [dpi](int v) { return platform::ScaleForDpi(v, dpi); };
    Frame f;
    f.border = std::max(1, s(1));
    f.titleHeight = s(30);
    // With a border of 1 and a title of 30, a content of 220 x 101 gives 222 x 133, with the
    // content at (1, 31).
    f.outer = {content.width + 2 * f.border, content.height + f.titleHeight + 2 * f.border};
    f.content = {f.border, f.border + f.titleHeight};
    f.title = {f.border, f.border, f.outer.width - f.border, f.border + f.titleHeight};
    f.close = {f.title.right - s(46), f.title.top, f.title.right, f.title.bottom};
    return f;
}

Part HitTest(const Frame& f, Point p) {
    auto in = [p](const Rect& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; };
    // The close button lies inside the title bar, so it has to be tested first.
    if (in(f.close)) return Part::Close;
    if (in(f.title)) return Part::Title;
    Rect content{f.content.x, f.content.y, f.outer.width - f.border, f.outer.height - f.border};
    if (in(content)) return Part::Content;
    // Whatever is left counts as border, points outside the frame included.
    return Part::Border;
}

void PaintFrame(Canvas& canvas, const Frame& f, const std::string& caption, int dpi, bool closePressed,
                const Measure& measure) {
    auto s = [dpi](int v) { return platform::ScaleForDpi(v, dpi); };
    Rect outer{0, 0, f.outer.width, f.outer.height};
    // Four separate strips, so the content area is left untouched.
    canvas.FillRect({outer.left, outer.top, outer.right, outer.top + f.border}, kFrame);
    canvas.FillRect({outer.left, outer.bottom - f.border, outer.right, outer.bottom}, kFrame);
    canvas.FillRect({outer.left, outer.top, outer.left + f.border, outer.bottom}, kFrame);
    canvas.FillRect({outer.right - f.border, outer.top, outer.right, outer.bottom}, kFrame);
    canvas.FillRect(f.title, kPanel);

    FontSpec font{"Tahoma", s(11), false, false};
    Size line = measure(caption, font);
    int textTop = f.title.top + (f.title.Height() - line.height) / 2;
    canvas.DrawText({f.title.left + s(10), textTop}, caption, font, kText,
                    {f.title.left, f.title.top, f.close.left - s(4), f.title.bottom});

    if (closePressed) canvas.FillRect(f.close, 0xFFF1707A);
    // The close button's cross: two diagonal strokes, one pixel wide per
    // 96 dpi, drawn as runs of squares.
    int arm = s(5), pen = std::max(1, s(1));
    int cx = (f.close.left + f.close.right) / 2, cy = (f.close.top + f.close.bottom) / 2;
    for (int i = -arm; i < arm; ++i) {
        canvas.FillRect({cx + i, cy + i, cx + i + pen, cy + i + pen}, kText);
        // The extra `pen` makes this stroke mirror the first: with arm 5 and pen 1 both cover the
        // rows from cy - 5 to cy + 4.
        canvas.FillRect({cx + i, cy - i - pen, cx + i + pen, cy - i}, kText);
    }
}

}  // namespace kit::lnx::box
