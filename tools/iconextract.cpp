// Pulls single images out of an icon file as PNG files: the build uses it for
// the freedesktop icon theme, which wants one PNG per size, and the icon sheet
// in the docs is made from it. It reads the file with the program's own icon
// reader, so that what gets installed is also what the program would show.
//
// Usage: sveglo-iconextract ICON.ico SIZE OUT.png     the deepest image of SIZE
//        sveglo-iconextract ICON.ico --index N OUT.png  image N, counting from 1
//
// An image stored as PNG is copied as it is; a bitmap image is decoded and
// written as 8-bit RGBA.
#include <png.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/core/classes.h"
#include "kit/core/icon_file.h"
#include "png_encode.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> EncodePng(const kit::platform::Bitmap& bmp) {
    std::vector<uint8_t> rgba;
    rgba.reserve(bmp.pixels.size() * 4);
    for (kit::platform::Argb p : bmp.pixels) {
        rgba.push_back(static_cast<uint8_t>(p >> 16));
        rgba.push_back(static_cast<uint8_t>(p >> 8));
        rgba.push_back(static_cast<uint8_t>(p));
        rgba.push_back(static_cast<uint8_t>(p >> 24));
    }
    return tools::EncodeRgbaPng(rgba, bmp.width, bmp.height);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!(args.size() == 3 || (args.size() == 4 && args[1] == "--index"))) {
        std::cerr << "usage: sveglo-iconextract ICON.ico SIZE OUT.png\n"
                     "       sveglo-iconextract ICON.ico --index N OUT.png\n";
        return 2;
    }
    try {
        const std::vector<uint8_t> bytes = ReadAll(args[0]);
        const kit::IconFile icon = kit::IconFile::Parse(bytes);
        const auto& images = icon.Images();
        std::size_t pick = images.size();
        if (args.size() == 4) {
            const unsigned long n = std::stoul(args[2]);
            if (n >= 1 && n <= images.size()) pick = n - 1;
        } else {
            const int size = std::stoi(args[1]);
            for (std::size_t i = 0; i < images.size(); ++i)
                if (images[i].width == size && images[i].height == size &&
                    (pick == images.size() || images[i].bitsPerPixel > images[pick].bitsPerPixel))
                    pick = i;
        }
        if (pick == images.size()) throw std::runtime_error(args[0] + " has no such image");
        const kit::IconImageInfo& info = images[pick];
        if (info.png) {
            const auto data = icon.Data().subspan(info.offset, info.size);
            WriteAll(args.back(), {data.begin(), data.end()});
        } else {
            WriteAll(args.back(), EncodePng(icon.Decode(pick)));
        }
    } catch (const std::exception& e) {
        std::cerr << "sveglo-iconextract: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
