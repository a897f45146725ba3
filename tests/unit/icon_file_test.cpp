// The icon reader, against the program's own icon set and against small icon
// files built here byte by byte. The committed set is checked for the layout
// older and newer systems rely on (order, depths, doubled heights, black under
// the mask); the built files pin down each pixel format and each way a file
// can be broken. A seeded fuzz loop makes sure damaged files only ever raise
// EInvalidGraphic; run the suite under AddressSanitizer to also catch reads
// outside the buffer.
#include "kit/core/icon_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/core/classes.h"

namespace {

using kit::EInvalidGraphic;
using kit::IconFile;
using kit::platform::Argb;

// The macro holds the source directory, so the tests work from any current directory. A missing
// file is recorded as a failure and gives an empty vector, which Parse then rejects as too short.
std::vector<uint8_t> CommittedIcon() {
    std::ifstream in(SVEGLO_SOURCE_DIR "/res/sveglo.ico", std::ios::binary);
    EXPECT_TRUE(in) << "res/sveglo.ico is missing";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the value together byte by byte, whatever the byte order of the machine. The top byte is
// made unsigned first, since 0x80 or more shifted by 24 would reach an int's sign bit. The caller
// must make sure that four bytes are there.
uint32_t Le32(const std::vector<uint8_t>& d, std::size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& d, std::size_t at) {
    return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
// Overwrites four bytes in place, lowest first. The length and all other offsets stay as they
// were, which lets a test break a single field.
void Set32(std::vector<uint8_t>& d, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Appends the low byte first and drops anything above 16 bits; Put32 relies on this order and
// calls it for the low half first.
void Put16(std::vector<uint8_t>& d, uint32_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& d, uint32_t v) {
    Put16(d, v & 0xFFFF);
    Put16(d, v >> 16);
}

// A bitmap image for a test file: pixel values top-down (palette indices, or
// 0xAARRGGBB / 0xRRGGBB), a palette for depths up to 8, and mask bits.
struct TestImage {
    int width = 0, height = 0, bpp = 0;
    // Must hold width * height values, as must mask; pixel x of row y is at y * width + x.
    // BitmapBytes does not check the lengths.
    std::vector<uint32_t> pixels;
    std::vector<bool> mask;  // true: transparent
    std::vector<uint32_t> palette;  // 0xRRGGBB
};

// Bytes in one row, rounded up to a multiple of four as bitmaps require. Three pixels at 24 bits
// are 72 bits, or 9 bytes, and take 12; at 8 bits they take 4.
std::size_t Stride(int width, int bpp) { return static_cast<std::size_t>((width * bpp + 31) / 32 * 4); }

// Writes the 40-byte header, the palette, the colour rows and then the mask rows, the order a
// bitmap has inside an icon. Nothing is checked, so a test can also describe an image that the
// reader should refuse.
std::vector<uint8_t> BitmapBytes(const TestImage& t) {
    std::vector<uint8_t> v;
    Put32(v, 40);
    Put32(v, static_cast<uint32_t>(t.width));
    // The height in the header counts the colour rows and the mask rows together: a picture 2
    // pixels high says 4.
    Put32(v, static_cast<uint32_t>(t.height * 2));
    Put16(v, 1);
    Put16(v, static_cast<uint32_t>(t.bpp));
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, 0);
    // The number of colours present. It lets an 8-bit image carry a palette of two entries instead
    // of 256.
    Put32(v, static_cast<uint32_t>(t.palette.size()));
    Put32(v, 0);
    // Written lowest byte first, 0xRRGGBB lands as blue, green, red and a zero, which is a palette
    // entry's layout.
    for (uint32_t c : t.palette) Put32(v, c);
    // Bitmaps store the bottom row first while TestImage is top-down, so the rows are written in
    // reverse.
    for (int y = t.height - 1; y >= 0; --y) {
        // Starts as zeros, which the OR below needs and which also leaves the padding at zero.
        std::vector<uint8_t> row(Stride(t.width, t.bpp));
        for (int x = 0; x < t.width; ++x) {
            const uint32_t p = t.pixels[static_cast<std::size_t>(y * t.width + x)];
            if (t.bpp <= 8) {
                const int bit = x * t.bpp;
                // The leftmost pixel goes into the highest bits. At 4 bits pixel 0 is shifted by 4
                // into the upper half of the byte, and pixel 1 by 0 into the lower half.
                row[static_cast<std::size_t>(bit / 8)] |= static_cast<uint8_t>(p << (8 - t.bpp - bit % 8));
            } else {
                // Lowest byte first gives blue, green, red and, at 32 bits, alpha: 0xABCDEF is
                // stored as EF CD AB.
                for (int c = 0; c < t.bpp / 8; ++c)
                    row[static_cast<std::size_t>(x * t.bpp / 8 + c)] = static_cast<uint8_t>(p >> (8 * c));
            }
        }
        v.insert(v.end(), row.begin(), row.end());
    }
    // The mask has one bit per pixel at every colour depth, with its own row length but the same
    // bottom-up order. Pixel 2 is bit 0x20 of its row's first byte.
    for (int y = t.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(Stride(t.width, 1));
        for (int x = 0; x < t.width; ++x)
            if (t.mask[static_cast<std::size_t>(y * t.width + x)])
                row[static_cast<std::size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        v.insert(v.end(), row.begin(), row.end());
    }
    return v;
}

// What the directory says about an image, kept apart from the image's own bytes, so the two can be
// made to disagree.
struct Entry {
    int width, height, bpp;
    std::vector<uint8_t> data;
};

// Writes the 6-byte file header, one 16-byte directory entry per image and then the image data.
// The second loop must keep the order of the first, since the offsets were counted in it.
std::vector<uint8_t> IcoBytes(const std::vector<Entry>& entries) {
    std::vector<uint8_t> v;
    Put16(v, 0);
    // Type 1 means an icon; 2 would be a cursor, which one of the broken files uses.
    Put16(v, 1);
    Put16(v, static_cast<uint32_t>(entries.size()));
    // The first image follows the directory directly: with one entry it begins at byte 22.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        // The directory has one byte for each side, so 256 is written as 0, which readers take for
        // 256.
        v.push_back(static_cast<uint8_t>(e.width & 0xFF));
        v.push_back(static_cast<uint8_t>(e.height & 0xFF));
        v.push_back(0);
        v.push_back(0);
        Put16(v, 1);
        Put16(v, static_cast<uint32_t>(e.bpp));
        Put32(v, static_cast<uint32_t>(e.data.size()));
        Put32(v, offset);
        offset += static_cast<uint32_t>(e.data.size());
    }
    for (const Entry& e : entries) v.insert(v.end(), e.data.begin(), e.data.end());
    return v;
}

// The directory entry repeats the bitmap's own size and depth, so the file is consistent until a
// test changes it. The bitmap's header always begins at byte 22.
std::vector<uint8_t> SingleImage(const TestImage& t) {
    return IcoBytes({{t.width, t.height, t.bpp, BitmapBytes(t)}});
}

// 3x2 pictures, wide enough that rows need padding at every depth. The mask
// hides the top-right pixel.
const std::vector<bool> kMask{false, false, true, false, false, false};

// ---------------------------------------------------------------- the committed set

struct ExpectedImage {
    int size, bpp;
    bool png;
};
// The order matters beyond the next test: later tests name images by their index here, with the
// 16-colour images at 0 and 1, the PNG at 5 and the 32-bit bitmaps at 6 to 8.
const ExpectedImage kExpected[] = {
    {32, 4, false},  {16, 4, false},  {48, 8, false},  {32, 8, false},  {16, 8, false},
    {256, 32, true}, {48, 32, false}, {32, 32, false}, {16, 32, false},
};

TEST(IconSet, HasTheNineImagesInOrder) {
    const auto bytes = CommittedIcon();
    const IconFile icon = IconFile::Parse(bytes);
    ASSERT_EQ(icon.Images().size(), std::size(kExpected));
    EXPECT_EQ(Le16(bytes, 0), 0);
    EXPECT_EQ(Le16(bytes, 2), 1);
    EXPECT_EQ(Le16(bytes, 4), 9);
    // The header and nine entries take 150 bytes, so the first image must begin at byte 150. Each
    // image then has to begin where the one before it ended.
    uint32_t nextOffset = 6 + 16 * 9;
    for (std::size_t n = 0; n < std::size(kExpected); ++n) {
        SCOPED_TRACE("image " + std::to_string(n + 1));
        const auto& want = kExpected[n];
        const auto& got = icon.Images()[n];
        EXPECT_EQ(got.width, want.size);
        EXPECT_EQ(got.height, want.size);
        EXPECT_EQ(got.bitsPerPixel, want.bpp);
        EXPECT_EQ(got.png, want.png);
        // The directory entry agrees with the image, and images follow one
        // another without gaps.
        const std::size_t e = 6 + 16 * n;
        // The side of 256 does not fit in the byte and is stored as 0.
        EXPECT_EQ(bytes[e], want.size == 256 ? 0 : want.size);
        EXPECT_EQ(bytes[e + 2], want.bpp == 4 ? 16 : 0) << "colour count";
        EXPECT_EQ(Le16(bytes, e + 4), 1) << "planes";
        EXPECT_EQ(Le16(bytes, e + 6), want.bpp);
        EXPECT_EQ(got.offset, nextOffset);
        nextOffset = got.offset + got.size;
    }
    // The last image has to end with the file, so no stray bytes follow it.
    EXPECT_EQ(nextOffset, bytes.size());
}

TEST(IconSet, BitmapHeadersAreClassicWithDoubledHeight) {
    const auto bytes = CommittedIcon();
    const IconFile icon = IconFile::Parse(bytes);
    for (std::size_t n = 0; n < icon.Images().size(); ++n) {
        const auto& info = icon.Images()[n];
        if (info.png) continue;
        SCOPED_TRACE("image " + std::to_string(n + 1));
        const std::size_t h = info.offset;
        EXPECT_EQ(Le32(bytes, h), 40u);
        EXPECT_EQ(Le32(bytes, h + 4), static_cast<uint32_t>(info.width));
        EXPECT_EQ(Le32(bytes, h + 8), static_cast<uint32_t>(2 * info.height));
        EXPECT_EQ(Le32(bytes, h + 16), 0u) << "compression";
        // Four bytes for each possible colour: 64 bytes at 4 bits, 1024 at 8 bits. The committed
        // images carry full palettes.
        const std::size_t palette = info.bitsPerPixel <= 8 ? (4u << info.bitsPerPixel) : 0;
        const std::size_t pixels =
            (Stride(info.width, info.bitsPerPixel) + Stride(info.width, 1)) * static_cast<std::size_t>(info.height);
        // For the 16-pixel image with 16 colours: 40 bytes of header, 64 of palette, then 16 rows
        // of 8 colour and 4 mask bytes, 296 in all.
        EXPECT_EQ(info.size, 40 + palette + pixels);
        if (palette) {
            // The fourth byte of an entry is reserved, so it is left out of the comparison.
            EXPECT_EQ(Le32(bytes, h + 40) & 0xFFFFFF, 0u) << "palette entry 0 must be black";
        }
    }
}

TEST(IconSet, LargeImageIsAnRgbaPng) {
    const auto bytes = CommittedIcon();
    const IconFile icon = IconFile::Parse(bytes);
    const auto& info = icon.Images()[5];
    // Signature (8), chunk length and type (4 + 4), the 13 bytes of IHDR and its checksum (4) make
    // 33. The checksum itself is not compared. PNG numbers are stored highest byte first, so 0, 0,
    // 1, 0 is 256.
    const std::vector<uint8_t> head(bytes.begin() + info.offset, bytes.begin() + info.offset + 33);
    const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                         0,    0,   1,   0,   0,    0,    1,    0,    8, 6};
    EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 26), signature)
        << "PNG signature, then IHDR: 256x256, 8 bits, RGBA";
    EXPECT_EQ(head[26], 0) << "compression";
    EXPECT_EQ(head[27], 0) << "filter";
    EXPECT_EQ(head[28], 0) << "interlace";
}

// Where the mask is set the colour is black (and in 32-bit images the alpha
// 0), and the other way round: systems that draw with the mask would
// otherwise invert the background.
TEST(IconSet, MaskedPixelsAreBlackAndOnlyThem) {
    const auto bytes = CommittedIcon();
    const IconFile icon = IconFile::Parse(bytes);
    for (std::size_t n = 0; n < icon.Images().size(); ++n) {
        const auto& info = icon.Images()[n];
        if (info.png) continue;
        SCOPED_TRACE("image " + std::to_string(n + 1));
        const int w = info.width, bpp = info.bitsPerPixel;
        // Reads the file's bytes itself instead of calling Decode, because for 32-bit images with
        // alpha Decode ignores the mask and would hide a disagreement.
        const std::size_t paletteAt = info.offset + 40;
        const std::size_t colourAt = paletteAt + (bpp <= 8 ? (4u << bpp) : 0);
        const std::size_t maskAt = colourAt + Stride(w, bpp) * static_cast<std::size_t>(info.height);
        int masked = 0;
        // Rows are taken in file order, bottom first. Colour and mask are stored in the same
        // order, so the same row number belongs to the same line of the picture.
        for (int row = 0; row < info.height; ++row) {
            for (int x = 0; x < w; ++x) {
                const bool mask = (bytes[maskAt + row * Stride(w, 1) + x / 8] >> (7 - x % 8)) & 1;
                const std::size_t line = colourAt + row * Stride(w, bpp);
                uint32_t colour = 0;
                if (bpp == 32) {
                    colour = Le32(bytes, line + x * 4u);
                    // In a 32-bit image the two ways of saying transparent must agree for every
                    // pixel, since some systems use the mask and others the alpha.
                    EXPECT_EQ(mask, (colour >> 24) == 0) << "x " << x << " row " << row;
                } else {
                    // At 4 bits two pixels share a byte, and the even one is in the upper half.
                    const unsigned k = bpp == 8 ? bytes[line + x] : (bytes[line + x / 2] >> (x % 2 ? 0 : 4)) & 15;
                    colour = Le32(bytes, paletteAt + k * 4) & 0xFFFFFF;
                }
                if (mask) {
                    ++masked;
                    EXPECT_EQ(colour, 0u) << "x " << x << " row " << row;
                }
            }
        }
        // The picture stands on a transparent background but is no ghost.
        EXPECT_GT(masked, w * info.height / 5);
        EXPECT_LT(masked, w * info.height / 2);
    }
}

// What the picture is: a pale body, a dark outline, a dark wheel above the
// middle, nothing in the corners.
TEST(IconSet, DecodedImagesShowTheMouse) {
    struct Case {
        std::size_t index;
        Argb fill, outline, wheel;
    };
    const Case cases[] = {
        {0, 0xFFC0C0C0, 0xFF008080, 0xFF008080},  // standard 16 colours: silver and teal
        {2, 0xFFC6D8F1, 0xFF385D8A, 0xFF385D8A},
        {6, 0xFFC6D8F1, 0xFF385D8A, 0xFF385D8A},
        {7, 0xFFC6D8F1, 0xFF385D8A, 0xFF385D8A},
        {8, 0xFFC6D8F1, 0xFF385D8A, 0xFF7F9BBE},  // at 16 px the wheel is mid blue
    };
    const IconFile icon = IconFile::Parse(CommittedIcon());
    for (const Case& c : cases) {
        SCOPED_TRACE("image " + std::to_string(c.index + 1));
        const auto bmp = icon.Decode(c.index);
        const int n = bmp.width;
        ASSERT_EQ(bmp.height, n);
        ASSERT_EQ(bmp.pixels.size(), static_cast<std::size_t>(n * n));
        // Decoded pixels are top-down, so y counts from the top here, unlike the rows in the file.
        const auto at = [&](int x, int y) { return bmp.pixels[static_cast<std::size_t>(y * n + x)]; };
        // Compared with 0 as a whole: a transparent pixel must have no colour left, not just an
        // alpha of 0.
        EXPECT_EQ(at(0, 0), 0u);
        EXPECT_EQ(at(n - 1, n - 1), 0u);
        // The sample points scale with the image: at 32 pixels the body is read at (16, 24) and
        // the wheel at (16, 8).
        EXPECT_EQ(at(n / 2, n * 3 / 4), c.fill) << "lower body";
        EXPECT_EQ(at(n / 2, n / 4), c.wheel) << "wheel";
        // The smoothed images may leave the top and bottom a little short of
        // opaque; the straight sides sit on pixel boundaries and are solid.
        for (const Argb edge : {at(n / 2, 0), at(n / 2, n - 1)}) {
            EXPECT_EQ(edge & 0xFFFFFF, c.outline & 0xFFFFFF) << "top or bottom edge";
            EXPECT_GE(edge >> 24, 0xF0u);
        }
        // Walks in from the left at half height to the first pixel that is not empty, stopping at
        // the middle if there is none. The checks that follow expect the right side at the
        // mirrored place.
        int left = 0;
        while (left < n / 2 && at(left, n / 2) == 0) ++left;
        EXPECT_EQ(at(left, n / 2), c.outline) << "left side";
        EXPECT_EQ(at(n - 1 - left, n / 2), c.outline) << "right side, mirroring the left";
        EXPECT_EQ(at(n - left, n / 2), 0u) << "beyond the right side";
        // With the same gap on both sides the width is n - 2 * left. At 32 pixels the limits are
        // about 21.1 and 24.3, so left has to be 4 or 5.
        EXPECT_NEAR(n - 2 * left, 0.71 * n, 0.05 * n) << "body width";
    }
}

// ---------------------------------------------------------------- decoding

TEST(IconDecode, EveryDepthGivesTopDownStraightArgb) {
    const std::vector<uint32_t> twoColours{0x000000, 0xFF8000};
    std::vector<uint32_t> sixteen(16), many(256);
    // Each colour repeats its index, so a wrong pixel shows which entry was read: index 10 must
    // give 0xAAAAAA. The 256-entry palette works the same way, with 128 giving 0x808080.
    for (uint32_t i = 0; i < 16; ++i) sixteen[i] = i * 0x111111;
    for (uint32_t i = 0; i < 256; ++i) many[i] = 0x010101 * i;
    struct Case {
        const char* name;
        TestImage image;
        std::vector<Argb> want;
    };
    // The masked pixel, third in the list, must come out as 0 with its colour gone, and the others
    // get full alpha. With real alpha the same pixel stays 0x40FFFFFF, colours are not multiplied
    // by alpha (0x80123456 is unchanged), and a pixel of alpha 0 loses its colour.
    const Case cases[] = {
        {"1 bpp",
         {3, 2, 1, {1, 0, 1, 0, 1, 1}, kMask, twoColours},
         {0xFFFF8000, 0xFF000000, 0, 0xFF000000, 0xFFFF8000, 0xFFFF8000}},
        {"4 bpp",
         {3, 2, 4, {15, 1, 7, 0, 10, 2}, kMask, sixteen},
         {0xFFFFFFFF, 0xFF111111, 0, 0xFF000000, 0xFFAAAAAA, 0xFF222222}},
        {"8 bpp",
         {3, 2, 8, {255, 1, 7, 0, 128, 2}, kMask, many},
         {0xFFFFFFFF, 0xFF010101, 0, 0xFF000000, 0xFF808080, 0xFF020202}},
        {"24 bpp",
         {3, 2, 24, {0x123456, 0xABCDEF, 0xFFFFFF, 0x000001, 0x800000, 0x008000}, kMask, {}},
         {0xFF123456, 0xFFABCDEF, 0, 0xFF000001, 0xFF800000, 0xFF008000}},
        {"32 bpp with alpha: the mask is ignored",
         {3, 2, 32, {0x80123456, 0xFFABCDEF, 0x40FFFFFF, 0x00FFFFFF, 0x01800000, 0xFF008000}, kMask, {}},
         {0x80123456, 0xFFABCDEF, 0x40FFFFFF, 0, 0x01800000, 0xFF008000}},
        {"32 bpp with all alpha zero: the mask decides",
         {3, 2, 32, {0x123456, 0xABCDEF, 0xFFFFFF, 0x000001, 0x800000, 0x008000}, kMask, {}},
         {0xFF123456, 0xFFABCDEF, 0, 0xFF000001, 0xFF800000, 0xFF008000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept in a variable of its own while the icon is in use, not passed as a temporary.
        const auto bytes = SingleImage(c.image);
        const IconFile icon = IconFile::Parse(bytes);
        ASSERT_EQ(icon.Images().size(), 1u);
        EXPECT_EQ(icon.Images()[0].bitsPerPixel, c.image.bpp);
        const auto bmp = icon.Decode(0);
        EXPECT_EQ(bmp.width, 3);
        EXPECT_EQ(bmp.height, 2);
        EXPECT_EQ(bmp.pixels, c.want);
    }
}

// ---------------------------------------------------------------- choosing

TEST(IconChoose, PicksTheDeepestImageOfTheBestSize) {
    // The wanted values are indices into the committed set: 8, 7 and 6 are the 16, 32 and 48 pixel
    // images at 32 bits, 1 and 0 the 16 and 32 pixel ones with 16 colours. No case picks an 8-bit
    // image.
    const IconFile icon = IconFile::Parse(CommittedIcon());
    struct Case {
        int largeIconSize, colourDepth;
        std::size_t want;
    };
    // An image may be enlarged up to one and a half times: 24 still takes the 16-pixel image, 25
    // does not. Above 48 the largest bitmap is used, since the 256-pixel image is the PNG.
    const Case cases[] = {
        // True colour: 32-bit images, never the PNG.
        // Icon sizes from 96 to 192 dpi, and between them; 25..31 would
        // stretch the 16-pixel image too far, so the 32-pixel one is taken.
        {16, 32, 8}, {20, 32, 8}, {24, 32, 8}, {25, 32, 7}, {28, 32, 7}, {32, 32, 7}, {40, 32, 7},
        {47, 32, 7}, {48, 32, 6}, {64, 32, 6}, {256, 32, 6},
        {12, 32, 8},  // smaller than all: the smallest
        {16, 24, 8}, {32, 16, 7},
        // 256 colours or fewer: only the 16-colour images.
        {16, 8, 1}, {24, 8, 1}, {25, 8, 0}, {32, 8, 0}, {48, 8, 0}, {256, 4, 0}, {8, 4, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(icon.Choose(c.largeIconSize, c.colourDepth), c.want)
            << "size " << c.largeIconSize << ", " << c.colourDepth << " bpp";
}

// Size alone never disqualifies an image: the 3 x 2 picture is taken for 32. Depth does, and a
// display of 256 colours gets an exception, not a 32-bit image.
TEST(IconChoose, FailsWhenNoImageQualifies) {
    TestImage t{3, 2, 32, {0, 0, 0, 0, 0, 0}, kMask, {}};
    const IconFile icon = IconFile::Parse(SingleImage(t));
    EXPECT_EQ(icon.Choose(32, 32), 0u);
    EXPECT_THROW(icon.Choose(32, 8), EInvalidGraphic);
}

// ---------------------------------------------------------------- broken files

TEST(IconErrors, BrokenFilesAreRejectedWithAReason) {
    // A valid file of 86 bytes: 22 for the directory part, 40 for the header, 8 for the palette of
    // two, 8 for the colour rows and 8 for the mask. Each case below but the empty one damages a
    // copy of it in one place.
    TestImage t{3, 2, 8, {1, 0, 1, 0, 1, 1}, kMask, {0x000000, 0xFFFFFF}};
    const std::vector<uint8_t> good = SingleImage(t);
    const std::size_t header = 6 + 16;  // where the bitmap starts
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;  // a part of the message
    };
    // Replaces one 32-bit field. In the directory entry, which begins at 6, the data size is at +8
    // and the offset at +12; in the bitmap's header the width is at +4, the height at +8, the
    // compression at +16 and the colour count at +32.
    const auto with = [&](std::size_t at, uint32_t value) {
        auto b = good;
        Set32(b, at, value);
        return b;
    };
    // Keeps the first bytes of the valid file; length must not exceed its size.
    const auto cut = [&](std::size_t length) { return std::vector<uint8_t>(good.begin(), good.begin() + length); };
    auto cursor = good;
    cursor[2] = 2;
    auto noImages = good;
    noImages[4] = 0;
    auto threePlanes = good;
    // Planes and depth are 16-bit fields, so their low bytes are changed directly; with would
    // overwrite both at once.
    threePlanes[header + 12] = 3;
    auto threeBits = good;
    threeBits[header + 14] = 3;
    auto wrongDirectorySize = good;
    // The directory now says 4 pixels wide while the bitmap still says 3.
    wrongDirectorySize[6] = 4;
    // Two cases catch sums that wrap at 32 bits: offset 0xFFFFFFF0 plus size 64 would come to 48,
    // and size 0xFFFFFFFF plus offset 22 to 21, both inside the file. A colour count of 0 means
    // all 256 entries, 1024 bytes that the 64-byte image does not have.
    const Case cases[] = {
        {"empty", {}, "too short"},
        {"five bytes", cut(5), "too short"},
        {"a cursor", cursor, "not an icon"},
        {"no images", noImages, "no images"},
        {"directory cut", cut(12), "directory"},
        {"image cut", cut(good.size() - 1), "outside the file"},
        {"offset past the end", with(6 + 12, 0xFFFFFFF0), "outside the file"},
        {"size wraps with offset", with(6 + 8, 0xFFFFFFFF), "outside the file"},
        {"offset into the directory", with(6 + 12, 4), "overlaps the directory"},
        {"short header field", with(header, 12), "bitmap header"},
        {"zero width", with(header + 4, 0), "width"},
        {"negative width", with(header + 4, 0xFFFFFFFD), "width"},
        {"height not doubled", with(header + 8, 2), "height"},
        {"odd height", with(header + 8, 5), "height"},
        {"planes", threePlanes, "planes"},
        {"depth", threeBits, "depth"},
        {"compressed", with(header + 16, 1), "compressed"},
        {"too many palette entries", with(header + 32, 257), "palette"},
        {"palette pushes pixels out", with(header + 32, 0), "truncated"},
        {"directory disagrees on size", wrongDirectorySize, "directory says"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            IconFile::Parse(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidGraphic& e) {
            // Looks for a part of the message, enough to show that the file was refused for the
            // intended reason and not by some earlier check.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(IconErrors, DecodeRejectsWhatItCannotShow) {
    // A palette index beyond the palette the image declares.
    TestImage t{3, 2, 8, {1, 0, 5, 0, 1, 1}, std::vector<bool>(6, false), {0x000000, 0xFFFFFF}};
    // Parse accepts this file because it does not look at pixel values. The index 5 is found when
    // the image is decoded, and as the mask hides nothing, that pixel has to be shown.
    const IconFile badIndex = IconFile::Parse(SingleImage(t));
    EXPECT_THROW(badIndex.Decode(0), EInvalidGraphic);
    // The file has one image, so 1 is the first index past the end, as 9 is for the committed set
    // below.
    EXPECT_THROW(badIndex.Decode(1), EInvalidGraphic);

    const IconFile set = IconFile::Parse(CommittedIcon());
    EXPECT_THROW(set.Decode(5), EInvalidGraphic) << "PNG images are not decoded";
    EXPECT_THROW(set.Decode(9), EInvalidGraphic);
}

// Damaged copies of the real file: random bytes changed (mostly in the
// directory and headers, where damage matters) or the file cut short. Each
// must either be read, with every image decodable or rejected cleanly, or be
// rejected; nothing else may happen.
TEST(IconErrors, DamagedFilesOnlyEverRaiseInvalidGraphic) {
    const auto good = CommittedIcon();
    const IconFile original = IconFile::Parse(good);
    std::vector<std::size_t> hot;  // offsets of the directory and image headers
    // The file header and directory, bytes 0 to 149. The next loop adds the first 48 bytes of each
    // image: a bitmap's header and 8 bytes more, or the PNG's signature and first chunk.
    for (std::size_t i = 0; i < 6 + 16 * original.Images().size(); ++i) hot.push_back(i);
    for (const auto& info : original.Images())
        for (std::size_t i = 0; i < 48 && info.offset + i < good.size(); ++i) hot.push_back(info.offset + i);

    // A fixed seed, and mt19937 gives the same numbers with every library, so a failing round can
    // be repeated.
    std::mt19937 rng(20240611);
    int accepted = 0, rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        // Kind 0 cuts the file short, 1 puts random bytes into the headers, 2 flips single bits
        // there, and 3 flips single bits anywhere in the file.
        const auto kind = rng() % 4;
        if (kind == 0) {
            // The remainder is below the full size, so at least one byte is always lost, and the
            // file may end up empty.
            bytes.resize(rng() % good.size());
        } else {
            const auto changes = 1 + rng() % 6;
            for (decltype(rng()) k = 0; k < changes; ++k) {
                const std::size_t at = kind == 3 ? rng() % bytes.size() : hot[rng() % hot.size()];
                // Kind 1 may happen to write the value that was there already, and two flips may
                // cancel out, so a few rounds can leave the file undamaged. They simply count as
                // accepted.
                bytes[at] = static_cast<uint8_t>(kind == 1 ? rng() : bytes[at] ^ (1u << (rng() % 8)));
            }
        }
        // The outer handler counts files that Parse refuses. The inner ones let a single image, or
        // a choice, be refused without giving up on the rest. An exception of any other type
        // passes them all and fails the test.
        try {
            const IconFile icon = IconFile::Parse(bytes);
            for (std::size_t n = 0; n < icon.Images().size(); ++n) {
                try {
                    const auto bmp = icon.Decode(n);
                    ASSERT_EQ(bmp.pixels.size(), static_cast<std::size_t>(bmp.width * bmp.height));
                } catch (const EInvalidGraphic&) {
                }
            }
            for (int size : {16, 32, 48})
                for (int depth : {4, 32}) {
                    try {
                        // Choose may fail on a damaged set, but an index it does return must
                        // belong to an image.
                        ASSERT_LT(icon.Choose(size, depth), icon.Images().size());
                    } catch (const EInvalidGraphic&) {
                    }
                }
            // Counts the file as accepted once Parse has taken it, even if none of its images
            // could be decoded.
            ++accepted;
        } catch (const EInvalidGraphic&) {
            ++rejected;
        }
    }
    // Both outcomes must actually have been exercised.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
}

}  // namespace
