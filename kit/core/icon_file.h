// Reading icon files (.ico): the directory, and the decoding of one bitmap
// image into straight-alpha ARGB pixels. Data comes from the program itself
// (the description) but is treated as untrusted all the same: anything
// malformed or truncated raises EInvalidGraphic with a message that says what
// is wrong, and never reads outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kit/platform/platform.h"
#include "resources.h"

namespace kit {

struct IconImageInfo {
    int width = 0;          // in pixels (a directory byte of 0 means 256)
    int height = 0;
    int bitsPerPixel = 0;   // from the image data itself, not the directory
    bool png = false;       // stored as PNG rather than as a bitmap
    uint32_t offset = 0;    // of the image data within the file
    uint32_t size = 0;
};

class IconFile {
public:
    // Parses the directory and checks every entry's header, and keeps the
    // bytes (shared, not copied). Throws EInvalidGraphic.
    static IconFile Parse(Bytes data);

    const std::vector<IconImageInfo>& Images() const { return images_; }

    // Decodes a bitmap image (1, 4, 8, 24 or 32 bits per pixel, with its AND
    // mask; 32-bit images use their alpha). PNG images are not decoded here:
    // they throw EInvalidGraphic.
    platform::Bitmap Decode(std::size_t index) const;

    // The image the system would use for an icon of `largeIconSize` pixels on
    // a screen of `colourDepth` bits per pixel. PNG images never qualify. On
    // screens of more than 256 colours the deepest image of the best size is
    // taken: the largest not above `largeIconSize`, unless that would have to
    // be stretched by more than half again, when the next larger one is taken
    // (the smallest there is when all are larger). So 16-24 pixels give a
    // 16x16 image, 25-47 a 32x32 and 48 or more a 48x48. On 256 colours or
    // fewer only 16-colour images qualify. Throws EInvalidGraphic when none
    // does.
    std::size_t Choose(int largeIconSize, int colourDepth) const;

    std::span<const uint8_t> Data() const { return data_; }

private:
    Bytes data_;
    std::vector<IconImageInfo> images_;
};

}  // namespace kit
