// Fonts and text metrics.
//
// Layouts are designed in pixels ("Tahoma, 11 pixels high"), so fonts are
// asked for by pixel size and the screen's resolution never enters the
// match. Debian ships Tahoma only with Wine, in a folder fontconfig does not
// search; when a family does not resolve to itself we add Tahoma's two files
// from there once and ask again, and settle for whatever sans face
// fontconfig offers when even that fails. The files, not their folder:
// fontconfig keeps a cache for every folder an application adds and writes
// it into the user's cache folder on the first start (about 144 KB for
// Wine's), while a file it is given is only read, and the program writes no
// files. Italic faces that do not exist are slanted by Xft. When
// fontconfig offers no face at all (an empty or broken configuration), the
// X server's core "fixed" font draws the text: plain, Latin-1, but enough
// for the menu and the tooltip to open and "Esci" to be read.
//
// Lines are measured and placed as Windows' GDI does it, since the layouts
// were made there: the line is the font's OS/2 win ascent plus win descent,
// the baseline the win ascent below its top (Tahoma at 11 px: 13 and 11),
// each scaled and rounded on its own; a font without those figures gives its
// hhea ascender and line height, and one without either what Xft reports
// (text::LineFor). Xft's own ascent would put text 2-3 px higher than GDI.
#include <X11/Xft/Xft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <strings.h>

#include "fc_fonts.h"
#include "x11_display.h"
#include "x11_rules.h"

namespace kit::lnx {

namespace {

// Whether the face needs emboldening at this size (text::OutlinesLackWeight).
bool OutlinesLackWeight(XftFont* font, int pixels) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(font->pattern, FC_FILE, 0, &file) != FcResultMatch || !file) return false;
    std::vector<int> strikes;
    if (FT_Face face = XftLockFace(font)) {
        for (int i = 0; i < face->num_fixed_sizes; ++i)
            strikes.push_back(static_cast<int>((face->available_sizes[i].y_ppem + 32) >> 6));
        XftUnlockFace(font);
    }
    return text::OutlinesLackWeight(reinterpret_cast<const char*>(file), strikes, pixels);
}

}  // namespace

XftFont* X11Display::OpenFont(const FontSpec& spec, TextFont& out) {
    int pixels = std::clamp(spec.pixelHeight, 1, 1000);
    auto match = [&](const char* family) -> FcPattern* {
        FcPattern* pattern = FcPatternCreate();
        if (!pattern) return nullptr;
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
        FcPatternAddInteger(pattern, FC_WEIGHT, spec.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_NORMAL);
        FcPatternAddInteger(pattern, FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcResult result;
        FcPattern* found = XftFontMatch(dpy_, screen_, pattern, &result);
        FcPatternDestroy(pattern);
        return found;
    };

    const char* family = spec.family.empty() ? "sans-serif" : spec.family.c_str();
    FcPattern* found = match(family);
    if (found && !spec.family.empty() && !ResolvesTo(found, spec.family) && AddTahomaFiles()) {
        FcPatternDestroy(found);
        found = match(family);
    }
    if (!found) found = match("sans-serif");
    if (!found) return nullptr;
    FcPattern* again = spec.bold ? FcPatternDuplicate(found) : nullptr;
    // XftFontOpenPattern takes the pattern over, even when it fails.
    XftFont* font = XftFontOpenPattern(dpy_, found);
    if (font && again && OutlinesLackWeight(font, pixels)) {
        FcPatternDel(again, FC_EMBOLDEN);
        FcPatternAddBool(again, FC_EMBOLDEN, FcTrue);
        if (XftFont* bolder = XftFontOpenPattern(dpy_, again)) {
            XftFontClose(dpy_, font);
            font = bolder;
        }
        again = nullptr;
    }
    if (again) FcPatternDestroy(again);
    if (!font) return nullptr;

    text::LineMetrics line{font->ascent, font->ascent + font->descent};
    if (FT_Face face = XftLockFace(font)) {
        double size = pixels;
        FcPatternGetDouble(font->pattern, FC_PIXEL_SIZE, 0, &size);
        text::FontFileMetrics file;
        file.unitsPerEm = face->units_per_EM;
        file.ascender = face->ascender;
        file.height = face->height;
        auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 && os2->version != 0xFFFF) {
            file.hasWinMetrics = true;
            file.winAscent = os2->usWinAscent;
            file.winDescent = os2->usWinDescent;
        }
        XftUnlockFace(font);
        line = text::LineFor(file, size, line);
    }
    line = text::LineFor({}, 0, line);  // never empty, baseline within the line
    out = {font, nullptr, line.baseline, line.height};
    return font;
}

XFontStruct* X11Display::OpenCoreFont(int pixels) {
    // The nearest misc-fixed size first, then the alias every server has.
    std::string sized = "-misc-fixed-medium-r-*--" + std::to_string(std::clamp(pixels + 2, 6, 20)) +
                        "-*-*-*-*-*-iso8859-1";
    for (const char* name : {sized.c_str(), "fixed"})
        if (XFontStruct* core = XLoadQueryFont(dpy_, name)) return core;
    return nullptr;
}

const X11Display::TextFont* X11Display::FontFor(const FontSpec& spec) {
    if (!Alive()) return nullptr;
    std::string key = FontKey(spec);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    TextFont opened;
    const TextFont* font = nullptr;
    if (OpenFont(spec, opened)) {
        font = &openFonts_.emplace_back(opened);
    } else if (!spec.family.empty()) {
        // Every face refused: the default family at least has glyphs.
        FontSpec fallback = spec;
        fallback.family.clear();
        font = FontFor(fallback);
    } else if (XFontStruct* core = OpenCoreFont(spec.pixelHeight)) {
        // Fontconfig knows no font at all: the server's own.
        font = &openFonts_.emplace_back(
            TextFont{nullptr, core, std::max(core->ascent, 1), std::max(core->ascent + core->descent, 1)});
    }
    if (!font) return nullptr;
    fonts_[key] = font;
    return font;
}

int X11Display::Baseline(const TextFont* font) { return font ? font->baseline : 0; }

int X11Display::LineHeight(const TextFont* font) { return font ? font->lineHeight : 0; }

int X11Display::TextWidth(const TextFont* font, const std::string& utf8) {
    if (!font || utf8.empty() || !Alive()) return 0;
    if (font->core) {
        std::string latin1 = text::ToLatin1(utf8);
        return XTextWidth(font->core, latin1.data(), static_cast<int>(std::min<std::size_t>(latin1.size(), 1 << 16)));
    }
    XGlyphInfo extents{};
    XftTextExtentsUtf8(dpy_, font->xft, reinterpret_cast<const FcChar8*>(utf8.data()),
                       static_cast<int>(std::min<std::size_t>(utf8.size(), 1 << 20)), &extents);
    return extents.xOff;
}

Size X11Display::MeasureText(const std::string& utf8, const FontSpec& font) {
    const TextFont* f = FontFor(font);
    if (!f) return {0, std::max(font.pixelHeight, 0)};
    return {TextWidth(f, utf8), LineHeight(f)};
}

}  // namespace kit::lnx
