// Reading icon files. Every length and offset in the file is checked against
// the buffer before it is used, in 64-bit arithmetic so that sums of 32-bit
// fields cannot wrap; the pixel decoder then only touches ranges that Parse
// has already proved to be inside the image's own data.
//
// Width and height are limited to 256, the largest an icon directory can
// name, which also bounds what a hostile file can make us allocate.
#include "icon_file.h"

#include <algorithm>
#include <array>
#include <string>

#include "classes.h"

namespace kit {

namespace {

// The directory header is three 16-bit fields: a reserved zero, the type (1 for icons) and the
// image count.
constexpr std::size_t kDirHeader = 6;
// Of each entry Parse uses the width at byte 0, the height at 1, the data size at 8 and the data
// offset at 12.
constexpr std::size_t kDirEntry = 16;
constexpr std::size_t kInfoHeader = 40;
constexpr int kMaxSide = 256;
constexpr std::array<uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Never returns, and the checks below count on that: code after a failed test would otherwise read
// outside the data.
[[noreturn]] void Fail(const std::string& what) { throw EInvalidGraphic("Invalid icon: " + what); }

// Neither this nor the two readers below check bounds; the caller must have made sure that all the
// bytes exist. The bytes 20 00 (hex) give 32.
uint16_t Le16(std::span<const uint8_t> d, std::size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
uint32_t Le32(std::span<const uint8_t> d, std::size_t at) {
    // Each byte is widened to unsigned before shifting, as a byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return static_cast<uint32_t>(d[at]) | (static_cast<uint32_t>(d[at + 1]) << 8) |
           (static_cast<uint32_t>(d[at + 2]) << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
// PNG stores its numbers high byte first, unlike the rest of an icon file.
uint32_t Be32(std::span<const uint8_t> d, std::size_t at) {
    return (static_cast<uint32_t>(d[at]) << 24) | (static_cast<uint32_t>(d[at + 1]) << 16) |
           (static_cast<uint32_t>(d[at + 2]) << 8) | static_cast<uint32_t>(d[at + 3]);
}

// Bytes in one row, rounded up to a multiple of four. Ten pixels at 24 bits are 240 bits: (240 +
// 31) / 32 is 8, times 4 gives 32 bytes.
std::size_t Stride(int width, int bpp) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp) + 31) / 32 * 4;
}

// The layout of one bitmap image, as Parse has checked it.
struct BitmapLayout {
    // Taken from the file and possibly more than 40; the palette starts right after it.
    std::size_t headerSize = 0;
    int width = 0;
    int height = 0;  // of the picture, half the header's
    int bpp = 0;
    // Stays zero for 24 and 32 bits, which have no palette here.
    std::size_t paletteEntries = 0;
    std::size_t NeededBytes() const {
        // Header, palette, colour rows, then one-bit mask rows. For 16 by 16 at 4 bits with 16
        // colours: 40 + 64 + (8 + 4) * 16 = 296.
        return headerSize + paletteEntries * 4 + (Stride(width, bpp) + Stride(width, 1)) * height;
    }
};

// Used by Parse to check and by Decode to find its way, so both work from the same layout. The
// index n counts from zero, the messages from one.
BitmapLayout ReadBitmapLayout(std::span<const uint8_t> img, std::size_t n) {
    const std::string which = "image " + std::to_string(n + 1);
    if (img.size() < kInfoHeader) Fail(which + " is too short for a bitmap header");
    BitmapLayout b;
    b.headerSize = Le32(img, 0);
    if (b.headerSize < kInfoHeader || b.headerSize > img.size())
        Fail(which + " has a bitmap header of " + std::to_string(b.headerSize) + " bytes");
    const auto w = static_cast<int32_t>(Le32(img, 4));
    // Read as signed, so the negative height of a top-down bitmap is refused by the range test
    // below.
    const auto h2 = static_cast<int32_t>(Le32(img, 8));
    if (w < 1 || w > kMaxSide) Fail(which + " has a width of " + std::to_string(w));
    // The header counts colour rows and mask rows together: a 32-pixel icon says 64. An odd number
    // could not be halved.
    if (h2 < 2 || h2 > 2 * kMaxSide || h2 % 2 != 0)
        Fail(which + " has a header height of " + std::to_string(h2) + " (twice the height expected)");
    b.width = w;
    b.height = h2 / 2;
    if (Le16(img, 12) != 1) Fail(which + " has " + std::to_string(Le16(img, 12)) + " planes");
    b.bpp = Le16(img, 14);
    if (b.bpp != 1 && b.bpp != 4 && b.bpp != 8 && b.bpp != 24 && b.bpp != 32)
        Fail(which + " has an unsupported depth of " + std::to_string(b.bpp) + " bits per pixel");
    if (Le32(img, 16) != 0) Fail(which + " is compressed");
    if (b.bpp <= 8) {
        // Zero means a full table, 16 entries at 4 bits or 256 at 8. A smaller count is accepted,
        // which is why Decode has to test each colour index.
        const uint32_t used = Le32(img, 32);
        const std::size_t full = std::size_t{1} << b.bpp;
        if (used > full) Fail(which + " has " + std::to_string(used) + " palette entries");
        b.paletteEntries = used == 0 ? full : used;
    }
    if (b.NeededBytes() > img.size())
        Fail(which + " is truncated: " + std::to_string(b.NeededBytes()) + " bytes needed, " +
             std::to_string(img.size()) + " present");
    return b;
}

}  // namespace

IconFile IconFile::Parse(Bytes bytes) {
    const std::span<const uint8_t> data = bytes;
    if (data.size() < kDirHeader) Fail("the file is too short for an icon directory");
    if (Le16(data, 0) != 0 || Le16(data, 2) != 1) Fail("the file is not an icon");
    const std::size_t count = Le16(data, 4);
    if (count == 0) Fail("the file holds no images");
    if (data.size() < kDirHeader + count * kDirEntry)
        Fail("the directory of " + std::to_string(count) + " images is truncated");

    IconFile file;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t e = kDirHeader + n * kDirEntry;
        const std::string which = "image " + std::to_string(n + 1);
        IconImageInfo info;
        info.width = data[e] == 0 ? 256 : data[e];
        info.height = data[e + 1] == 0 ? 256 : data[e + 1];
        info.size = Le32(data, e + 8);
        info.offset = Le32(data, e + 12);
        if (static_cast<uint64_t>(info.offset) + info.size > data.size())
            Fail(which + " lies outside the file");
        if (info.offset < kDirHeader + count * kDirEntry) Fail(which + " overlaps the directory");
        const auto img = data.subspan(info.offset, info.size);
        if (img.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), img.begin())) {
            // Signature, then the IHDR chunk: length, type, width, height,
            // depth, colour type.
            if (img.size() < 8 + 8 + 13) Fail(which + " is a truncated PNG");
            if (Be32(img, 8) != 13 || img[12] != 'I' || img[13] != 'H' || img[14] != 'D' || img[15] != 'R')
                Fail(which + " is a PNG without a header chunk");
            const uint32_t w = Be32(img, 16), h = Be32(img, 20);
            if (w != static_cast<uint32_t>(info.width) || h != static_cast<uint32_t>(info.height))
                Fail(which + " is a PNG whose size differs from the directory's");
            int channels = 0;
            switch (img[25]) {
                case 0: channels = 1; break;  // grey
                case 2: channels = 3; break;  // RGB
                case 3: channels = 1; break;  // paletted
                case 4: channels = 2; break;  // grey and alpha
                case 6: channels = 4; break;  // RGBA
                default: Fail(which + " is a PNG of unknown colour type " + std::to_string(img[25]));
            }
            info.png = true;
            info.bitsPerPixel = img[24] * channels;
        } else {
            const BitmapLayout b = ReadBitmapLayout(img, n);
            if (b.width != info.width)
                Fail(which + " is " + std::to_string(b.width) + " pixels wide but the directory says " +
                     std::to_string(info.width));
            if (b.height != info.height)
                Fail(which + " has a header height of " + std::to_string(2 * b.height) +
                     ", not twice the directory's height of " + std::to_string(info.height));
            info.bitsPerPixel = b.bpp;
        }
        file.images_.push_back(info);
    }
    file.data_ = std::move(bytes);
    return file;
}

platform::Bitmap IconFile::Decode(std::size_t index) const {
    if (index >= images_.size())
        Fail("there is no image " + std::to_string(index + 1) + " of " + std::to_string(images_.size()));
    const IconImageInfo& info = images_[index];
    if (info.png) Fail("image " + std::to_string(index + 1) + " is a PNG, which is not decoded here");
    const auto img = data_.Span().subspan(info.offset, info.size);
    const BitmapLayout b = ReadBitmapLayout(img, index);

    const std::size_t w = static_cast<std::size_t>(b.width), h = static_cast<std::size_t>(b.height);
    const std::size_t paletteAt = b.headerSize;
    const std::size_t colourAt = paletteAt + b.paletteEntries * 4;
    const std::size_t colourStride = Stride(b.width, b.bpp);
    const std::size_t maskAt = colourAt + colourStride * h;
    const std::size_t maskStride = Stride(b.width, 1);

    platform::Bitmap out;
    out.width = b.width;
    out.height = b.height;
    out.pixels.assign(w * h, 0);

    const auto masked = [&](std::size_t x, std::size_t row) {
        return (img[maskAt + row * maskStride + x / 8] >> (7 - x % 8)) & 1;
    };
    // A 32-bit image whose alpha is all zero predates alpha: its mask decides.
    bool useAlpha = false;
    if (b.bpp == 32)
        for (std::size_t i = 0; i < w * h && !useAlpha; ++i)
            useAlpha = img[colourAt + (i / w) * colourStride + (i % w) * 4 + 3] != 0;

    for (std::size_t row = 0; row < h; ++row) {  // rows are stored bottom-up
        const std::size_t y = h - 1 - row;
        const std::size_t line = colourAt + row * colourStride;
        for (std::size_t x = 0; x < w; ++x) {
            uint32_t rgb = 0;
            uint32_t alpha = masked(x, row) ? 0 : 255;
            if (b.bpp <= 8) {
                const std::size_t bit = x * static_cast<std::size_t>(b.bpp);
                const unsigned shift = static_cast<unsigned>(8 - b.bpp - static_cast<int>(bit % 8));
                const std::size_t k = (img[line + bit / 8] >> shift) & ((1u << b.bpp) - 1);
                if (k >= b.paletteEntries)
                    Fail("image " + std::to_string(index + 1) + " uses colour " + std::to_string(k) +
                         " of a palette of " + std::to_string(b.paletteEntries));
                const std::size_t p = paletteAt + k * 4;
                rgb = (static_cast<uint32_t>(img[p + 2]) << 16) | (static_cast<uint32_t>(img[p + 1]) << 8) | img[p];
            } else {
                const std::size_t p = line + x * static_cast<std::size_t>(b.bpp / 8);
                rgb = (static_cast<uint32_t>(img[p + 2]) << 16) | (static_cast<uint32_t>(img[p + 1]) << 8) | img[p];
                if (useAlpha) alpha = img[p + 3];
            }
            // Fully transparent pixels carry no colour, whatever the file had.
            out.pixels[y * w + x] = alpha == 0 ? 0 : (alpha << 24) | rgb;
        }
    }
    return out;
}

// Settles the width first and then, among images of that width, the depth. PNG images never
// qualify, so the result can be given to Decode.
std::size_t IconFile::Choose(int largeIconSize, int colourDepth) const {
    const bool fewColours = colourDepth <= 8;
    // On a screen of 8 bits or fewer only 4-bit images count, even if others fit the size better.
    const auto qualifies = [&](const IconImageInfo& i) { return !i.png && (!fewColours || i.bitsPerPixel == 4); };

    // The best size: the largest not above the wanted one, else the smallest.
    // An image stretched past one and a half times its size looks worse than
    // the next larger one scaled down, so then that one is taken: a 28-pixel
    // icon comes from the 32-pixel image rather than from the 16-pixel one.
    int below = 0, smallest = 0;
    for (const IconImageInfo& i : images_) {
        if (!qualifies(i)) continue;
        if (i.width <= largeIconSize) below = std::max(below, i.width);
        smallest = smallest == 0 ? i.width : std::min(smallest, i.width);
    }
    if (smallest == 0)
        Fail(fewColours ? "no 16-colour image for a screen of " + std::to_string(colourDepth) + " bits per pixel"
                        : "no bitmap image to show");
    int size = below != 0 ? below : smallest;
    // Integer form of "more than one and a half times". Wanting 24 with images of 16 and 32
    // compares 48 with 48 and stays at 16; wanting 25 compares 50 with 48 and moves to 32. A size
    // already above the wanted one never passes this test.
    if (2 * largeIconSize > 3 * size) {
        int above = 0;
        for (const IconImageInfo& i : images_)
            if (qualifies(i) && i.width > size) above = above == 0 ? i.width : std::min(above, i.width);
        // With nothing larger, the smaller image is kept and stretched.
        if (above != 0) size = above;
    }

    std::size_t best = images_.size();
    for (std::size_t n = 0; n < images_.size(); ++n) {
        const IconImageInfo& i = images_[n];
        // Only a strictly greater depth replaces the choice, so the earlier of two equal images
        // wins. A match is certain, since size was taken from a qualifying image.
        if (qualifies(i) && i.width == size && (best == images_.size() || i.bitsPerPixel > images_[best].bitsPerPixel))
            best = n;
    }
    return best;
}

}  // namespace kit
