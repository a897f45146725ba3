#include "graphics.h"

#include "reader.h"
#include "rules.h"
#include "system.h"

namespace kit {

// System colours go by their low byte: 0xFF00000F asks for index 15 and falls back to the table if
// the system has no answer. Other values have red and blue exchanged: 0x00336699 becomes
// 0xFF996633.
platform::Argb ColorToArgb(TColor c) {
    auto u = static_cast<uint32_t>(c);
    if ((u & 0xFF000000u) == 0xFF000000u) {
        int index = static_cast<int>(u & 0xFF);
        if (auto sys = System().SystemColour(index)) return *sys;
        switch (index) {
            case 5: return 0xFFFFFFFF;   // window
            case 8: return 0xFF000000;   // window text
            case 15: return 0xFFF0F0F0;  // button face
            default: return 0xFF000000;
        }
    }
    // 0x00BBGGRR to 0xFFRRGGBB.
    return 0xFF000000u | ((u & 0xFF) << 16) | (u & 0xFF00) | ((u >> 16) & 0xFF);
}

TColor ReadColor(const DfmValue& v, const DescriptionReader& reader) {
    if (v.kind == DfmValue::Kind::Integer) return reader.Integer(v);
    return reader.Enum<TColor>(v, {{"clBtnFace", clBtnFace},
                                   {"clWindowText", clWindowText},
                                   {"clWindow", clWindow},
                                   {"clBlack", clBlack},
                                   {"clWhite", clWhite}});
}

bool TFont::SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader) {
    if (name == "Name") {
        Name = reader.String(value);
    } else if (name == "Height") {
        Height = reader.Integer(value);
        if (Height == 0 || Height < -1000 || Height > 1000) reader.Fail(value, "font height out of range");
    } else if (name == "Style") {
        // Cleared first, so the set replaces earlier styles instead of adding to them.
        Styles = 0;
        for (const auto& s : reader.Set(value, {"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"}))
            Styles |= s == "fsBold" ? fsBold : s == "fsItalic" ? fsItalic : s == "fsUnderline" ? fsUnderline : fsStrikeOut;
    } else if (name == "Color") {
        Color = ReadColor(value, reader);
    } else if (name == "Charset") {
        // Text is Unicode throughout; only the default set is meaningful.
        reader.Enum<int>(value, {{"DEFAULT_CHARSET", 1}, {"ANSI_CHARSET", 0}});
    } else {
        return false;
    }
    return true;
}

platform::FontSpec TFont::Spec() const {
    return {Name, PixelHeight(), (Styles & fsBold) != 0, (Styles & fsItalic) != 0};
}

void TIcon::LoadFromData(Bytes data) {
    auto file = std::make_shared<IconFile>(IconFile::Parse(std::move(data)));
    file_ = std::move(file);
    chosen_.reset();
}

const platform::Bitmap& TIcon::Image() const {
    static const platform::Bitmap none;
    if (!file_) return none;
    // Size and depth are asked for only at the first call; the choice then holds until
    // LoadFromData clears it. The returned reference points into this cache.
    if (!chosen_) {
        auto& sys = System();
        std::size_t index = file_->Choose(rules::LargeIconSize(sys.SystemDpi()), sys.ColourDepth());
        chosen_ = file_->Decode(index);
    }
    return *chosen_;
}

std::vector<platform::Bitmap> TIcon::AllImages() const {
    std::vector<platform::Bitmap> out;
    if (!file_) return out;
    const auto& images = file_->Images();
    // PNG images are passed over because Decode throws for them.
    for (std::size_t i = 0; i < images.size(); ++i)
        if (!images[i].png && images[i].bitsPerPixel == 32) out.push_back(file_->Decode(i));
    return out;
}

}  // namespace kit
