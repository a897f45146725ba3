// Pure rules of the Win32 backend, kept free of <windows.h> so that the
// Linux build can check them with tables of cases: text conversion for the
// wide-character API, menu captions with their key letters, the absolute
// coordinates that SendInput wants, the start-up show mode, and pixel
// formats for GDI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/platform/platform.h"

namespace kit::win32 {

using platform::Argb;
using platform::ShowMode;

// UTF-8 to UTF-16. Malformed input (stray continuation bytes, overlong or
// truncated sequences, surrogates, values above U+10FFFF) becomes U+FFFD, one
// per offending byte sequence, so text from anywhere converts without fail.
std::u16string Utf8ToUtf16(const std::string& utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& utf16);

// Cuts UTF-16 text to at most `maxUnits` code units without splitting a
// surrogate pair (the notification area's tooltip holds 127 units and a
// terminator).
std::u16string TruncateUtf16(const std::u16string& text, std::size_t maxUnits);

// A menu caption as AppendMenuW takes it: "&" before the key letter (a byte
// index into the UTF-8 caption, or -1 for none) and every literal "&"
// doubled. An index that is out of range or inside a character marks nothing.
std::string MenuItemText(const std::string& caption, int keyIndex);

// One coordinate of an absolute SendInput move: the pixel `pixel` on a
// virtual desktop that starts at `origin` and is `extent` pixels long, on
// the 0..65535 scale. The value is the smallest that the system's conversion
// back (value * extent / 65536, rounded down) takes to exactly that pixel;
// pixels off the desktop are pinned to its edges, as the system would pin
// the pointer.
int32_t NormaliseAbsolute(int32_t pixel, int32_t origin, int32_t extent);

// The show mode from the STARTUPINFO's flags and wShowWindow as whoever
// launched the program filled them in.
ShowMode ShowModeFromStartup(uint32_t flags, uint16_t showWindow);

// Straight-alpha ARGB to the premultiplied BGRA that AlphaBlend expects (the
// same 32-bit layout, each colour scaled by alpha / 255, rounded).
std::vector<uint32_t> Premultiply(const std::vector<Argb>& pixels);

// A COLORREF (0x00BBGGRR) as opaque ARGB, and the other way round.
Argb ColorRefToArgb(uint32_t colorRef);
uint32_t ArgbToColorRef(Argb argb);

}  // namespace kit::win32
