// PNG encoding for the build tools, over libpng. Deterministic for the same
// pixels and settings, which the icon set's reproducibility relies on.
#pragma once

#include <png.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tools {

namespace detail {

// Kept free of C++ objects: libpng reports errors by longjmp, which must not
// skip a destructor.
inline bool WritePng(png_structp png, png_infop info, png_bytepp rows, int width, int height,
                     int filters, int strategy, std::vector<uint8_t>* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(
        png, out,
        [](png_structp p, png_bytep data, png_size_t len) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + len);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    png_set_compression_strategy(png, strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

}  // namespace detail

// `rgba` holds width * height pixels of 8-bit R, G, B, A, rows top-down.
// `filters` and `strategy` are libpng's filter mask and zlib's strategy.
inline std::vector<uint8_t> EncodeRgbaPng(std::vector<uint8_t>& rgba, int width, int height,
                                          int filters = PNG_ALL_FILTERS, int strategy = 0) {
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] = &rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4];
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng: out of memory");
    }
    std::vector<uint8_t> out;
    const bool ok = detail::WritePng(png, info, rows.data(), width, height, filters, strategy, &out);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("libpng: encoding failed");
    return out;
}

}  // namespace tools
