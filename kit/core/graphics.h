// Colours, fonts and icons as components use them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classes.h"
#include "icon_file.h"
#include "kit/platform/platform.h"

namespace kit {

// A colour is either 0x00BBGGRR or one of the system's colours, which carry
// the top byte 0xFF and the system's colour index in the low byte.
using TColor = int32_t;
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
inline constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

// Resolves a colour to ARGB, asking the system for system colours.
platform::Argb ColorToArgb(TColor c);

// Parses clXxx names and plain numbers as the description writes them.
class DescriptionReader;
struct DfmValue;
TColor ReadColor(const DfmValue& v, const DescriptionReader& reader);

class TFont {
public:
    enum Style : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

    std::string Name = "Tahoma";
    // Negative: character height in pixels; positive: cell height.
    int Height = -11;
    unsigned Styles = 0;
    TColor Color = clWindowText;

    // Assigns one Font.* sub-property from the description. False if unknown.
    bool SetProperty(const std::string& name, const DfmValue& value, DescriptionReader& reader);

    // The character height in pixels.
    int PixelHeight() const { return Height < 0 ? -Height : Height; }
    platform::FontSpec Spec() const;
};

// An icon file with the one image picked from it when first needed.
class TIcon {
public:
    // Throws EInvalidGraphic.
    void LoadFromData(Bytes data);
    bool Empty() const { return !file_; }
    // The image for the system's large-icon size and colour depth.
    const platform::Bitmap& Image() const;
    // Every 32-bit bitmap image, for window icons.
    std::vector<platform::Bitmap> AllImages() const;

private:
    std::shared_ptr<IconFile> file_;
    mutable std::optional<platform::Bitmap> chosen_;
};

}  // namespace kit
