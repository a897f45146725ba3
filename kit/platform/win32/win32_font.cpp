// Fonts and text metrics. A FontSpec's pixel height is the height of the
// characters, which CreateFontW takes as a negative height; the line height
// the layer lays out with is the font's tmHeight (Tahoma at 11 px: 13 px).
#include "win32_draw.h"

namespace kit::win32 {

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

}  // namespace kit::win32
