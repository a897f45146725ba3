// Reading UTF-8 one character at a time, the one way every part of the
// layer does it: the core when it lowers a name, the backends when they hand
// text to a wide-character API or underline one character of a caption.
#pragma once

#include <cstddef>
#include <string_view>

namespace kit::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Char {
    char32_t code = 0;        // kReplacementCharacter when not well formed
    std::size_t length = 1;   // bytes it takes, at least one
    bool valid = true;        // false: malformed (stray or continuation byte,
                              // overlong or cut-off sequence, surrogate,
                              // beyond U+10FFFF)
};

// The character that starts at byte `i` of `text` (i < text.size()). A
// malformed sequence is one invalid character as long as the bytes that
// belong to it: a sequence cut off by a byte that cannot continue it ends
// before that byte, which starts afresh.
Utf8Char DecodeUtf8(std::string_view text, std::size_t i);

}  // namespace kit::platform
