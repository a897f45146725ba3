// Text and drawing for windows painted in memory: Wayland's windows, whose
// pictures are shared-memory buffers (wl_shm, ARGB8888, premultiplied) that
// the client fills itself. Nothing here speaks Wayland: a window hands
// WlCanvas the buffer's memory, and WlFonts measures text for its layout.
//
// The layouts were made for GDI and are drawn through Xft on X11; text here
// must stand on exactly the same pixels as it does there, or the same form
// would look different in the two sessions. So WlFonts is FreeType and
// fontconfig used the way Xft uses them (wl_font.cpp says how), not another
// text engine with rules of its own: the same face for a FontSpec, the same
// glyph images (hinting, embedded bitmaps, synthetic oblique and bold), the
// same advances, no kerning, and lines measured by the GDI rule in
// x11_rules.h (text::LineFor). Both libraries are loaded for Xft anyway;
// glyphs are blended into the buffer here, with the arithmetic XRender
// uses.
//
// Usage: one WlFonts for the process (fonts are opened once and kept); per
// paint, a WlCanvas over the buffer, which first gets the background.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::lnx {

using platform::Argb;
using platform::Bitmap;
using platform::FontSpec;
using platform::Point;
using platform::Rect;
using platform::Size;

class WlFonts {
public:
    // `program` names the program in the lines it writes to stderr.
    explicit WlFonts(std::string program);
    ~WlFonts();
    WlFonts(const WlFonts&) = delete;
    WlFonts& operator=(const WlFonts&) = delete;

    struct Face;   // an opened face at one size, with its glyphs

    // The face for a font description, opened on first use and kept. Falls
    // back to the default sans family when the asked-for family has none;
    // null only when fontconfig offers no font at all (then text is neither
    // measured nor drawn, and one line on stderr says so).
    const Face* For(const FontSpec& spec);

    // Where a line's baseline stands below its top, and the line's height.
    static int Baseline(const Face* face);
    static int LineHeight(const Face* face);
    // How far the pen moves over `utf8`, in pixels.
    int TextWidth(const Face* face, const std::string& utf8);
    // Platform::MeasureText: the text's width and the line's height.
    Size Measure(const std::string& utf8, const FontSpec& spec);

    // The coverage of one character's image, 0-255 per pixel, rows
    // top-down, placed relative to the pen on the baseline.
    struct Glyph {
        int left = 0, top = 0;          // from the pen to the image's top-left
        int width = 0, height = 0;
        int advance = 0;
        std::unique_ptr<uint8_t[]> coverage;
    };
    // Each character of `utf8` in turn, with the pen's x before it (from
    // 0); text stops at the first malformed byte, as in Xft.
    void ForEachGlyph(const Face* face, const std::string& utf8,
                      const std::function<void(int penX, const Glyph& glyph)>& visit);

private:
    const Glyph* GlyphFor(const Face* face, char32_t ch);
    std::unique_ptr<Face> Open(const FontSpec& spec);

    struct Library;
    std::string program_;
    std::unique_ptr<Library> lib_;
    std::vector<std::unique_ptr<Face>> faces_;
    std::map<std::string, const Face*> bySpec_;   // several specs may share a face; null: none
    bool noFontsReported_ = false;
};

// Paints into a buffer of premultiplied ARGB pixels, `stride` bytes a row,
// clipped to `size`. The buffer is first filled with `background`.
class WlCanvas final : public platform::Canvas {
public:
    WlCanvas(WlFonts& fonts, void* pixels, Size size, int stride, Argb background);

    void FillRect(const Rect& r, Argb colour) override;
    void DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour,
                  const Rect& clip) override;
    void DrawBitmap(Point at, const Bitmap& bitmap) override;

    // A frame `thickness` pixels wide just inside `r`.
    void Frame(const Rect& r, int thickness, Argb colour);

private:
    uint32_t* Row(int y) { return reinterpret_cast<uint32_t*>(pixels_ + static_cast<std::ptrdiff_t>(y) * stride_); }

    WlFonts& fonts_;
    unsigned char* pixels_;
    Size size_;
    int stride_;
};

}  // namespace kit::lnx
