/*
 * Pure text and number rules that keep no state between calls. Title forming decodes the whole
 * name first, because lowering a sigma depends on its neighbours, and then writes it back through
 * AppendUtf8. AssignMenuKeys takes captions apart with StripKeyMarker and marks them again in the
 * same notation. Bytes that are not UTF-8 are handled one at a time and do not cause an error.
 */
#include "rules.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "kit/platform/utf8.h"

namespace kit::rules {

namespace {

// Decodes one UTF-8 sequence at text[i]; a byte that does not start a well
// formed one decodes as itself.
char32_t DecodeAt(const std::string& text, std::size_t i, std::size_t& length) {
    platform::Utf8Char c = platform::DecodeUtf8(text, i);
    length = c.valid ? c.length : 1;
    return c.valid ? c.code : static_cast<unsigned char>(text[i]);
}

// Every step-th code point from first to last is lowered by adding delta. With first 0x100, step 2
// and delta 1, 0x100 becomes 0x101, while 0x101 falls between the steps and stays.
struct LowerRun {
    char32_t first, last;
    int32_t delta;
    uint32_t step;
};
// A code point whose lower case is spelled out as up to three code points; length says how many
// count.
struct LowerSpecial {
    char32_t code;
    char32_t lower[3];
    int length;
};
struct CodeRange {
    char32_t first, last;
};

#include "lower_case_table.inc"

// Binary search for the last range starting at or before c, so the ranges must be sorted by first
// and must not overlap.
template <std::size_t N>
bool InRanges(const CodeRange (&ranges)[N], char32_t c) {
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                               [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(ranges) && c <= std::prev(it)->last;
}

// A name decoded for lowering; a stray byte (not UTF-8) stays as it was and
// is neither cased nor ignorable.
struct Decoded {
    char32_t code;
    std::size_t offset, length;
    bool stray;
};

// Final_Sigma: a capital sigma ends a word when a cased letter comes before
// it and none after it, case-ignorable characters (apostrophes, accents) in
// between not counting.
bool EndsWord(const std::vector<Decoded>& chars, std::size_t at) {
    auto cased = [](const Decoded& d) { return !d.stray && InRanges(kCased, d.code); };
    auto ignorable = [](const Decoded& d) { return !d.stray && InRanges(kCaseIgnorable, d.code); };
    std::size_t i = at;
    while (i > 0 && ignorable(chars[i - 1])) --i;
    if (i == 0 || !cased(chars[i - 1])) return false;
    std::size_t j = at + 1;
    while (j < chars.size() && ignorable(chars[j])) ++j;
    return j == chars.size() || !cased(chars[j]);
}

// Appends the full lower case of chars[at].
void AppendLower(const std::vector<Decoded>& chars, std::size_t at, std::string& out) {
    char32_t c = chars[at].code;
    // Sigma depends on its neighbours, which no table entry can express, so it is settled before
    // the lookups. Special cases then win over runs.
    if (c == U'\u03A3') return AppendUtf8(EndsWord(chars, at) ? U'\u03C2' : U'\u03C3', out);
    for (const LowerSpecial& s : kLowerSpecial)
        if (s.code == c) {
            for (int k = 0; k < s.length; ++k) AppendUtf8(s.lower[k], out);
            return;
        }
    auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                               [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (it != std::begin(kLowerRuns)) {
        const LowerRun& r = *std::prev(it);
        if (c <= r.last && (c - r.first) % r.step == 0) c = static_cast<char32_t>(static_cast<int32_t>(c) + r.delta);
    }
    AppendUtf8(c, out);
}

}  // namespace

// Expects a valid code point. For example, 0xE9 takes the second branch and gives the bytes C3 A9.
void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string FileName(const std::string& path, std::string_view separators) {
    std::size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TitleFromExecutable(const std::string& path, std::string_view separators) {
    std::string name = FileName(path, separators);
    name = name.substr(0, name.find('.'));
    std::vector<Decoded> chars;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t len = 1;
        char32_t cp = DecodeAt(name, i, len);
        // A valid character from 0x80 up takes at least two bytes, so a high value of length one
        // must be a stray byte.
        chars.push_back({cp, i, len, cp >= 0x80 && len == 1});
        i += len;
    }
    std::string out;
    for (std::size_t n = 0; n < chars.size(); ++n) {
        // Copied as raw bytes: lowering would encode a stray 0xE9 as two bytes and change the
        // name.
        if (n == 0 || chars[n].stray)
            out.append(name, chars[n].offset, chars[n].length);
        else
            AppendLower(chars, n, out);
    }
    return out;
}

std::string TruncateUtf8(const std::string& text, std::size_t maxChars) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size() && n < maxChars; ++n) {
        std::size_t len = 1;
        DecodeAt(text, i, len);
        i += len;
    }
    return text.substr(0, i);
}

int MulDiv(int value, int numerator, int denominator) {
    if (denominator == 0) return -1;
    int64_t product = static_cast<int64_t>(value) * numerator;
    int64_t d = denominator;
    if (d < 0) {
        d = -d;
        product = -product;
    }
    // Adding half the divisor before the truncating division rounds to nearest; negatives are
    // mirrored so that halves go away from zero. 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5 gives -3.
    // The 64-bit product cannot overflow, but the result must fit an int.
    int64_t half = d / 2;
    int64_t q = product >= 0 ? (product + half) / d : -((-product + half) / d);
    return static_cast<int>(q);
}

platform::Point CentreIn(const Rect& workArea, int width, int height) {
    int left = workArea.left + (workArea.Width() - width) / 2;
    int top = workArea.top + (workArea.Height() - height) / 2;
    // A window of 1000 in an area 800 wide starting at 0 would get left = -100; this clamps it to
    // 0, so the excess runs off the right.
    return {std::max(left, workArea.left), std::max(top, workArea.top)};
}

std::string ErrorBoxText(const std::string& message) {
    if (message.empty()) return message;
    // Step back to the start of the last UTF-8 character.
    std::size_t i = message.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80) --i;
    std::size_t len = 1;
    char32_t last = DecodeAt(message, i, len);
    // Compares code points, so "Done" and "Why?" gain a full stop, while endings such as "!" and
    // ")" sort below "." and stay as they are.
    return last > U'.' ? message + "." : message;
}

PlainCaption StripKeyMarker(const std::string& caption) {
    PlainCaption out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        // The character after "&" is taken literally, and the first one that is not "&" becomes
        // the key. "Save && E&xit" gives "Save & Exit" with keyIndex 8. A lone "&" at the end
        // stays as text.
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
            if (caption[i] != '&' && out.keyIndex < 0) out.keyIndex = static_cast<int>(out.text.size());
        }
        out.text += caption[i];
    }
    return out;
}

std::vector<std::string> AssignMenuKeys(const std::vector<std::string>& captions) {
    auto eligible = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    auto fold = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };

    std::vector<PlainCaption> plain;
    // Upper-case keys of the items handled so far. "Open" followed by "Options" gives "&Open" and
    // then "O&ptions", since O is taken.
    std::string taken;
    for (const auto& c : captions) plain.push_back(StripKeyMarker(c));
    std::vector<std::string> out;
    for (std::size_t n = 0; n < captions.size(); ++n) {
        if (plain[n].keyIndex >= 0) {
            taken += fold(plain[n].text[plain[n].keyIndex]);
            out.push_back(captions[n]);
            continue;
        }
        const std::string& text = plain[n].text;
        std::size_t at = std::string::npos;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (eligible(text[i]) && taken.find(fold(text[i])) == std::string::npos) {
                at = i;
                break;
            }
        // Re-mark from the plain text, doubling literal ampersands.
        std::string marked;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i == at) marked += '&';
            // Doubling lets StripKeyMarker recover the same text: "R&&D" is plain "R&D" and comes
            // back as "&R&&D". Without a free letter, at is npos and no key is marked.
            if (text[i] == '&') marked += '&';
            marked += text[i];
        }
        if (at != std::string::npos) taken += fold(text[at]);
        out.push_back(marked);
    }
    return out;
}

// At 144 dpi this gives 32 * 144 / 96 = 48.
int LargeIconSize(int dpi) { return MulDiv(32, dpi, 96); }

}  // namespace kit::rules
