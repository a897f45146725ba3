/*
 * Builds font cache keys, checks fontconfig's match against the requested family, and registers
 * the Tahoma files at most once per process.
 */
#include "fc_fonts.h"

#include <strings.h>

#include "x11_rules.h"

namespace kit::lnx {

std::string FontKey(const kit::platform::FontSpec& spec) {
    // The newline keeps a family ending in digits apart from the size.
    return spec.family + '\n' + std::to_string(spec.pixelHeight) + (spec.bold ? "b" : "") +
           (spec.italic ? "i" : "");
}

bool ResolvesTo(FcPattern* match, const std::string& family) {
    FcChar8* got = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &got) != FcResultMatch || !got) return false;
    return strcasecmp(reinterpret_cast<const char*>(got), family.c_str()) == 0;
}

bool AddTahomaFiles() {
    static bool tried = false, added = false;
    if (tried) return added;
    // Set before trying, so a failure is remembered too and not retried.
    tried = true;
    for (const char* name : text::kTahomaFiles) {
        std::string path = std::string(text::kTahomaDir) + '/' + name;
        if (FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str())))
            added = true;
    }
    return added;
}

}  // namespace kit::lnx
