// Fuzzing the icon file reader: parse the directory, decode every image, and
// choose an image for every icon size and colour depth a system could ask
// for. Malformed input may only raise EInvalidGraphic; whatever is returned
// must be consistent with the file.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "kit/core/classes.h"
#include "kit/core/icon_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::optional<kit::IconFile> parsed;
    try {
        parsed.emplace(kit::IconFile::Parse(std::vector<uint8_t>(data, data + size)));
    } catch (const kit::EInvalidGraphic&) {
        return 0;
    }
    const kit::IconFile& icon = *parsed;
    for (std::size_t i = 0; i < icon.Images().size(); ++i) {
        try {
            kit::platform::Bitmap bitmap = icon.Decode(i);
            const kit::IconImageInfo& info = icon.Images()[i];
            if (bitmap.width != info.width || bitmap.height != info.height ||
                bitmap.pixels.size() != static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height))
                std::abort();
        } catch (const kit::EInvalidGraphic&) {
        }
    }
    for (int depth : {1, 4, 8, 15, 16, 24, 32}) {
        for (int largeIconSize = 1; largeIconSize <= 256; ++largeIconSize) {
            try {
                if (icon.Choose(largeIconSize, depth) >= icon.Images().size()) std::abort();
            } catch (const kit::EInvalidGraphic&) {
            }
        }
    }
    return 0;
}
