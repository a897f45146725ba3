// Fonts and text metrics for windows painted in memory (wl_draw.h).
//
// Text must land on the pixels Xft puts it on in an X11 session, so each
// step is the one Xft takes, with FreeType and fontconfig themselves:
//   the face     the pattern Xft matches: fontconfig's substitutions, then
//                the defaults Xft adds where neither the configuration nor
//                an X resource says otherwise (antialiased, hinted, full
//                hint style, no autohinter; Debian's configuration makes
//                that hinting slight), then fontconfig's own defaults. The
//                match carries the synthetic oblique (a shear matrix) for a
//                family with no italic, and emboldening for one with no
//                bold. Tahoma's two files from Wine's folder are added when
//                the family does not resolve to itself, and Wine's Tahoma
//                Bold gets emboldened where it has no bitmap of its own,
//                exactly as x11_font.cpp does (text::OutlinesLackWeight).
//   the glyphs   loaded with the flags Xft derives from that pattern: no
//                embedded bitmaps when antialiased unless the pattern asks
//                for them, none either under a matrix; light hinting for
//                slight and medium hint styles; emboldened after loading;
//                rendered as 8-bit coverage, a bitmap glyph's bits as full
//                coverage. Never subpixel (LCD) images: a compositor may
//                scale or rotate the buffer, and the X11 side meets no
//                subpixel order on the servers it is compared with.
//   the pen      each glyph's image at the pen plus its bitmap offset, the
//                pen moved by the hinted advance rounded to a pixel; no
//                kerning, no shaping.
//   the line     the GDI rule (text::LineFor): OS/2 win ascent and descent.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fcfreetype.h>   // after FreeType, which it needs

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <vector>

#include "kit/platform/utf8.h"
#include "fc_fonts.h"
#include "wl_draw.h"
#include "x11_rules.h"

namespace kit::lnx {

struct WlFonts::Library {
    FT_Library ft = nullptr;
    ~Library() {
        if (ft) FT_Done_FreeType(ft);
    }
};

struct WlFonts::Face {
    FT_Face ft = nullptr;
    FT_Int32 loadFlags = 0;
    bool antialias = true;
    bool embolden = false;
    int baseline = 0, lineHeight = 0;
    std::map<FT_UInt, Glyph> glyphs;   // by glyph index; filled as text asks
    ~Face() {
        if (ft) FT_Done_Face(ft);
    }
};

namespace {

void AddBoolIfAbsent(FcPattern* p, const char* object, FcBool value) {
    FcValue v;
    if (FcPatternGet(p, object, 0, &v) == FcResultNoMatch) FcPatternAddBool(p, object, value);
}

void AddIntegerIfAbsent(FcPattern* p, const char* object, int value) {
    FcValue v;
    if (FcPatternGet(p, object, 0, &v) == FcResultNoMatch) FcPatternAddInteger(p, object, value);
}

void AddDoubleIfAbsent(FcPattern* p, const char* object, double value) {
    FcValue v;
    if (FcPatternGet(p, object, 0, &v) == FcResultNoMatch) FcPatternAddDouble(p, object, value);
}

// What Xft adds to a pattern before matching when no X resource speaks:
// the same defaults, so that the same configuration gives the same face
// and the same rendering options in both sessions.
void AddXftDefaults(FcPattern* p) {
    AddBoolIfAbsent(p, FC_ANTIALIAS, FcTrue);
    AddBoolIfAbsent(p, FC_EMBOLDEN, FcFalse);
    AddBoolIfAbsent(p, FC_HINTING, FcTrue);
    AddIntegerIfAbsent(p, FC_HINT_STYLE, FC_HINT_FULL);
    AddBoolIfAbsent(p, FC_AUTOHINT, FcFalse);
    AddIntegerIfAbsent(p, FC_RGBA, FC_RGBA_UNKNOWN);
    AddIntegerIfAbsent(p, FC_LCD_FILTER, FC_LCD_DEFAULT);
    AddBoolIfAbsent(p, FC_MINSPACE, FcFalse);
    AddDoubleIfAbsent(p, FC_DPI, 96.0);
    AddDoubleIfAbsent(p, FC_SCALE, 1.0);
}

FcPattern* Match(const char* family, int pixels, const FontSpec& spec) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return nullptr;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
    FcPatternAddInteger(pattern, FC_WEIGHT, spec.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_NORMAL);
    FcPatternAddInteger(pattern, FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    AddXftDefaults(pattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return found;
}

bool GetBool(FcPattern* p, const char* object, bool absent) {
    FcBool value;
    return FcPatternGetBool(p, object, 0, &value) == FcResultMatch ? value != FcFalse : absent;
}

int GetInteger(FcPattern* p, const char* object, int absent) {
    int value;
    return FcPatternGetInteger(p, object, 0, &value) == FcResultMatch ? value : absent;
}

// 26.6 fixed point: rounded to a whole pixel, then the pixels.
int RoundedPixels(FT_Pos v) { return static_cast<int>(((v + 32) & -64) >> 6); }

}  // namespace

WlFonts::WlFonts(std::string program) : program_(std::move(program)), lib_(std::make_unique<Library>()) {
    if (!FcInit()) std::fprintf(stderr, "%s: fontconfig could not load its configuration\n", program_.c_str());
    if (FT_Init_FreeType(&lib_->ft) != 0) {
        lib_->ft = nullptr;
        std::fprintf(stderr, "%s: FreeType could not start: text is not drawn\n", program_.c_str());
    }
}

WlFonts::~WlFonts() {
    bySpec_.clear();
    faces_.clear();   // the faces go before the library they came from
}

std::unique_ptr<WlFonts::Face> WlFonts::Open(const FontSpec& spec) {
    if (!lib_->ft) return nullptr;
    int pixels = std::clamp(spec.pixelHeight, 1, 1000);
    const char* family = spec.family.empty() ? "sans-serif" : spec.family.c_str();
    FcPattern* found = Match(family, pixels, spec);
    if (found && !spec.family.empty() && !ResolvesTo(found, spec.family) && AddTahomaFiles()) {
        FcPatternDestroy(found);
        found = Match(family, pixels, spec);
    }
    if (!found) return nullptr;

    auto face = std::make_unique<Face>();
    FcChar8* file = nullptr;
    int index = 0;
    FcPatternGetInteger(found, FC_INDEX, 0, &index);
    if (FcPatternGetString(found, FC_FILE, 0, &file) != FcResultMatch || !file ||
        FT_New_Face(lib_->ft, reinterpret_cast<const char*>(file), index, &face->ft) != 0) {
        face->ft = nullptr;
        FcPatternDestroy(found);
        return nullptr;
    }
    FT_Face ft = face->ft;

    double size = pixels, aspect = 1.0;
    FcPatternGetDouble(found, FC_PIXEL_SIZE, 0, &size);
    FcPatternGetDouble(found, FC_ASPECT, 0, &aspect);
    if (!std::isfinite(size) || size <= 0 || size > 4000) size = pixels;
    if (!std::isfinite(aspect) || aspect <= 0 || aspect > 100) aspect = 1.0;
    auto xsize = static_cast<FT_F26Dot6>(size * aspect * 64), ysize = static_cast<FT_F26Dot6>(size * 64);
    if (FT_IS_SCALABLE(ft) || ft->num_fixed_sizes == 0) {
        FT_Set_Char_Size(ft, xsize, ysize, 0, 0);
    } else {
        // A face of bitmaps only: the strike nearest the size.
        int best = 0;
        for (int i = 1; i < ft->num_fixed_sizes; ++i)
            if (std::labs(ft->available_sizes[i].y_ppem - ysize) < std::labs(ft->available_sizes[best].y_ppem - ysize))
                best = i;
        FT_Select_Size(ft, best);
    }

    FcMatrix* shear = nullptr;
    bool transform = false;
    if (FcPatternGetMatrix(found, FC_MATRIX, 0, &shear) == FcResultMatch && shear) {
        FT_Matrix m{static_cast<FT_Fixed>(0x10000L * shear->xx), static_cast<FT_Fixed>(0x10000L * shear->xy),
                    static_cast<FT_Fixed>(0x10000L * shear->yx), static_cast<FT_Fixed>(0x10000L * shear->yy)};
        transform = m.xx != 0x10000 || m.xy != 0 || m.yx != 0 || m.yy != 0x10000;
        if (transform) FT_Set_Transform(ft, &m, nullptr);
    }

    face->antialias = GetBool(found, FC_ANTIALIAS, true);
    face->embolden = GetBool(found, FC_EMBOLDEN, false);
    bool bitmaps = GetBool(found, FC_EMBEDDED_BITMAP, false);
    bool hinting = GetBool(found, FC_HINTING, true);
    int hintStyle = GetInteger(found, FC_HINT_STYLE, FC_HINT_FULL);
    FT_Int32 flags = FT_LOAD_DEFAULT | FT_LOAD_COLOR;
    if ((!bitmaps && face->antialias) || transform) flags |= FT_LOAD_NO_BITMAP;
    if (!hinting || hintStyle == FC_HINT_NONE) flags |= FT_LOAD_NO_HINTING;
    if (!face->antialias)
        flags |= FT_LOAD_TARGET_MONO;
    else if (FC_HINT_NONE < hintStyle && hintStyle < FC_HINT_FULL)
        flags |= FT_LOAD_TARGET_LIGHT;
    if (GetBool(found, FC_AUTOHINT, false)) flags |= FT_LOAD_FORCE_AUTOHINT;
    if (!GetBool(found, FC_GLOBAL_ADVANCE, true)) flags |= FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH;
    face->loadFlags = flags;

    if (spec.bold && !face->embolden) {
        std::vector<int> strikes;
        for (int i = 0; i < ft->num_fixed_sizes; ++i)
            strikes.push_back(static_cast<int>((ft->available_sizes[i].y_ppem + 32) >> 6));
        face->embolden = text::OutlinesLackWeight(reinterpret_cast<const char*>(file), strikes, pixels);
    }

    text::LineMetrics line{0, 0};
    if (ft->size) {
        line.baseline = static_cast<int>((ft->size->metrics.ascender + 63) >> 6);
        line.height = line.baseline + static_cast<int>((-ft->size->metrics.descender + 63) >> 6);
    }
    text::FontFileMetrics metrics;
    metrics.unitsPerEm = ft->units_per_EM;
    metrics.ascender = ft->ascender;
    metrics.height = ft->height;
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF) {
        metrics.hasWinMetrics = true;
        metrics.winAscent = os2->usWinAscent;
        metrics.winDescent = os2->usWinDescent;
    }
    line = text::LineFor(metrics, size, line);
    face->baseline = line.baseline;
    face->lineHeight = line.height;
    FcPatternDestroy(found);
    return face;
}

const WlFonts::Face* WlFonts::For(const FontSpec& spec) {
    std::string key = FontKey(spec);
    auto it = bySpec_.find(key);
    if (it != bySpec_.end()) return it->second;
    const Face* got = nullptr;
    if (std::unique_ptr<Face> face = Open(spec)) {
        got = faces_.emplace_back(std::move(face)).get();
    } else if (!spec.family.empty()) {
        // Every face of the family refused: the default family at least has glyphs.
        FontSpec fallback = spec;
        fallback.family.clear();
        got = For(fallback);
    } else if (!noFontsReported_) {
        noFontsReported_ = true;
        std::fprintf(stderr, "%s: fontconfig offers no font: text is not drawn\n", program_.c_str());
    }
    bySpec_[key] = got;
    return got;
}

int WlFonts::Baseline(const Face* face) { return face ? face->baseline : 0; }

int WlFonts::LineHeight(const Face* face) { return face ? face->lineHeight : 0; }

const WlFonts::Glyph* WlFonts::GlyphFor(const Face* constFace, char32_t ch) {
    // Glyphs are a cache: filling it does not change what the face is.
    auto* face = const_cast<Face*>(constFace);
    FT_UInt index = FcFreeTypeCharIndex(face->ft, ch);
    auto it = face->glyphs.find(index);
    if (it != face->glyphs.end()) return &it->second;
    Glyph& glyph = face->glyphs[index];

    FT_Face ft = face->ft;
    FT_Error error = FT_Load_Glyph(ft, index, face->loadFlags);
    // A glyph that only has a bitmap still shows, if less smooth.
    if (error && (face->loadFlags & FT_LOAD_NO_BITMAP))
        error = FT_Load_Glyph(ft, index, face->loadFlags & ~FT_LOAD_NO_BITMAP);
    if (error) return &glyph;
    FT_GlyphSlot slot = ft->glyph;
    if (face->embolden) FT_GlyphSlot_Embolden(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, face->antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
        return &glyph;

    glyph.advance = RoundedPixels(slot->advance.x);
    const FT_Bitmap& bitmap = slot->bitmap;
    int width = static_cast<int>(bitmap.width), rows = static_cast<int>(bitmap.rows);
    if (width <= 0 || rows <= 0 || !bitmap.buffer || width > 4096 || rows > 4096) return &glyph;
    glyph.left = slot->bitmap_left;
    glyph.top = -slot->bitmap_top;
    glyph.width = width;
    glyph.height = rows;
    glyph.coverage = std::make_unique<uint8_t[]>(static_cast<std::size_t>(width) * rows);
    int pitch = bitmap.pitch;
    for (int y = 0; y < rows; ++y) {
        // A negative pitch means the rows are stored bottom-up.
        const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(pitch >= 0 ? y : rows - 1 - y) *
                                                       std::abs(pitch);
        uint8_t* out = &glyph.coverage[static_cast<std::size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            switch (bitmap.pixel_mode) {
            case FT_PIXEL_MODE_MONO:
                out[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                break;
            case FT_PIXEL_MODE_GRAY: {
                int grays = std::max<int>(bitmap.num_grays, 2);
                out[x] = static_cast<uint8_t>(grays == 256 ? src[x] : src[x] * 255 / (grays - 1));
                break;
            }
            case FT_PIXEL_MODE_BGRA:
                out[x] = src[4 * x + 3];
                break;
            default:
                out[x] = 0;
                break;
            }
        }
    }
    return &glyph;
}

void WlFonts::ForEachGlyph(const Face* face, const std::string& utf8,
                           const std::function<void(int penX, const Glyph& glyph)>& visit) {
    if (!face) return;
    int pen = 0;
    for (std::size_t i = 0; i < utf8.size() && i < (1u << 20);) {
        platform::Utf8Char c = platform::DecodeUtf8(utf8, i);
        if (!c.valid) break;
        i += c.length;
        const Glyph* glyph = GlyphFor(face, c.code);
        visit(pen, *glyph);
        pen += glyph->advance;
    }
}

int WlFonts::TextWidth(const Face* face, const std::string& utf8) {
    int width = 0;
    ForEachGlyph(face, utf8, [&](int pen, const Glyph& glyph) { width = pen + glyph.advance; });
    return width;
}

Size WlFonts::Measure(const std::string& utf8, const FontSpec& spec) {
    const Face* face = For(spec);
    if (!face) return {0, std::max(spec.pixelHeight, 0)};
    return {TextWidth(face, utf8), LineHeight(face)};
}

}  // namespace kit::lnx
