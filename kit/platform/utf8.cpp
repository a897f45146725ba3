/*
 * Decodes in one pass: the lead byte sets length and minimum, continuation bytes add six bits
 * each, and range checks come last.
 */
#include "utf8.h"

namespace kit::platform {

Utf8Char DecodeUtf8(std::string_view text, std::size_t i) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and pass as ASCII.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        return {kReplacementCharacter, 1, false};  // a continuation byte out of place, or 0xF8..0xFF
    }
    std::size_t k = i + 1;
    for (std::size_t n = 1; n < length; ++n, ++k) {
        // E2 82 41 returns length 2, leaving 41 to be decoded next.
        if (k >= text.size() || (byte(k) & 0xC0) != 0x80) return {kReplacementCharacter, k - i, false};
        value = (value << 6) | (byte(k) & 0x3Fu);
    }
    // C1 BF yields 0x7F, below 0x80, so it is overlong.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {kReplacementCharacter, length, false};
    return {value, length, true};
}

}  // namespace kit::platform
