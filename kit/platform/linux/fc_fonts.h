// Font matching shared by both ways of drawing text (Xft on X11, FreeType in
// memory on Wayland): the cache key of a font description, whether
// fontconfig's match is the family that was asked for, and Wine's Tahoma,
// added as its two files once in the process when the family does not
// resolve to itself (x11_font.cpp's head says why files, not the folder).
#pragma once

#include <fontconfig/fontconfig.h>

#include <string>

#include "kit/platform/platform.h"

namespace kit::lnx {

// One string per family, size, weight and slant.
std::string FontKey(const kit::platform::FontSpec& spec);

// The match's family is `family`, whatever its case.
bool ResolvesTo(FcPattern* match, const std::string& family);

// Adds Tahoma's files to fontconfig's current configuration, trying once in
// the process: its application fonts belong to that one configuration,
// whoever added them. True when a file was added (now or before).
bool AddTahomaFiles();

}  // namespace kit::lnx
