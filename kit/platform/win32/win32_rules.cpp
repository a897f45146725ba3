/*
 * Converts text, menu captions, coordinates, show modes and colours between the layer's forms and
 * the ones Win32 uses. The functions share no state and call no system API, so each result depends
 * on the arguments alone and there is no order of calls to keep. Bad input is replaced, clamped or
 * given a default rather than reported as an error.
 */
#include "win32_rules.h"

#include <algorithm>

#include "kit/platform/utf8.h"

namespace kit::win32 {

namespace {

constexpr char32_t kReplacement = platform::kReplacementCharacter;

}  // namespace

std::u16string Utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    // The loop has no step of its own: it relies on the decoder reporting a length of at least one
    // byte, even for malformed input.
    for (std::size_t i = 0; i < utf8.size();) {
        platform::Utf8Char decoded = platform::DecodeUtf8(utf8, i);
        i += decoded.length;
        char32_t c = decoded.code;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600 here; its top ten bits, 0x3D, give 0xD83D and its low ten,
            // 0x200, give 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00u);
            // The low half is consumed here, or the next turn would take it for an unpaired
            // surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string TruncateUtf16(const std::u16string& text, std::size_t maxUnits) {
    if (text.size() <= maxUnits) return text;
    std::size_t cut = maxUnits;
    // Never keep the high half of a pair whose low half falls off.
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    return text.substr(0, cut);
}

std::string MenuItemText(const std::string& caption, int keyIndex) {
    // The sign test must precede the cast, which would turn -1 into a huge index. A key letter
    // that is itself "&" goes unmarked, since its mark would merge with the doubling. "A&B" with
    // index 2 becomes "A&&&B": a literal ampersand, then the mark for B.
    bool markable = keyIndex >= 0 && static_cast<std::size_t>(keyIndex) < caption.size() &&
                    (static_cast<unsigned char>(caption[static_cast<std::size_t>(keyIndex)]) & 0xC0) != 0x80 &&
                    caption[static_cast<std::size_t>(keyIndex)] != '&';
    std::string out;
    out.reserve(caption.size() + 2);
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (markable && i == static_cast<std::size_t>(keyIndex)) out.push_back('&');
        if (caption[i] == '&') out.push_back('&');
        out.push_back(caption[i]);
    }
    return out;
}

int32_t NormaliseAbsolute(int32_t pixel, int32_t origin, int32_t extent) {
    if (extent <= 0) return 0;
    // 64-bit arithmetic keeps the subtraction and the later product from overflowing. With extent
    // 1920, offset 1 gives 67455 / 1920 = 35, which converts back to pixel 1; rounding down to 34
    // would give pixel 0.
    int64_t offset = std::clamp<int64_t>(int64_t{pixel} - origin, 0, int64_t{extent} - 1);
    // Ceiling of offset * 65536 / extent: floor(value * extent / 65536) is
    // then exactly `offset` for any extent up to 65536.
    int64_t value = (offset * 65536 + extent - 1) / extent;
    // The cap takes effect only for extents above 65536, where the last pixels round up to 65536.
    return static_cast<int32_t>(std::min<int64_t>(value, 65535));
}

ShowMode ShowModeFromStartup(uint32_t flags, uint16_t showWindow) {
    constexpr uint32_t kUseShowWindow = 0x1;  // STARTF_USESHOWWINDOW
    constexpr uint16_t kShowMinimized = 2, kShowMaximized = 3, kShowMinNoActive = 7;
    // Without the flag, showWindow carries no meaning and is ignored.
    if (!(flags & kUseShowWindow)) return ShowMode::Normal;
    switch (showWindow) {
        case kShowMaximized: return ShowMode::Maximized;
        case kShowMinimized:
        case kShowMinNoActive: return ShowMode::MinimizedNoActivate;
        default: return ShowMode::Normal;
    }
}

std::vector<uint32_t> Premultiply(const std::vector<Argb>& pixels) {
    std::vector<uint32_t> out;
    out.reserve(pixels.size());
    for (Argb p : pixels) out.push_back(platform::Premultiplied(p));
    return out;
}

Argb ColorRefToArgb(uint32_t colorRef) {
    // Red and blue trade places and green stays: 0x00112233 becomes 0xFF332211.
    return 0xFF000000u | (colorRef & 0xFF) << 16 | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

uint32_t ArgbToColorRef(Argb argb) {
    // Alpha is dropped, so a translucent colour does not survive a round trip.
    return (argb & 0xFF) << 16 | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
}

}  // namespace kit::win32
