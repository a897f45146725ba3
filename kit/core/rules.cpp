#include "rules.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace kit::rules {

namespace {

// Decodes one UTF-8 sequence at text[i]; invalid bytes decode as themselves.
char32_t DecodeAt(const std::string& text, std::size_t i, std::size_t& length) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (i + extra >= text.size() + (extra ? 0 : 1)) extra = 0;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) {
            length = 1;
            return b;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    length = static_cast<std::size_t>(extra) + 1;
    return cp;
}

// Lower case for ASCII and the Latin-1 letters, which covers the names an
// executable realistically carries.
char32_t Lower(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

}  // namespace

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

std::string TitleFromExecutable(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t len = 1;
        char32_t cp = DecodeAt(name, i, len);
        if (i == 0)
            out.append(name, 0, len);
        else if (cp < 0x80 || len > 1)
            AppendUtf8(Lower(cp), out);
        else
            out += name[i];  // a stray byte stays as it was
        i += len;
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
    int64_t half = d / 2;
    int64_t q = product >= 0 ? (product + half) / d : -((-product + half) / d);
    return static_cast<int>(q);
}

platform::Point CentreIn(const Rect& workArea, int width, int height) {
    int left = workArea.left + (workArea.Width() - width) / 2;
    int top = workArea.top + (workArea.Height() - height) / 2;
    return {std::max(left, workArea.left), std::max(top, workArea.top)};
}

std::string ErrorBoxText(const std::string& message) {
    if (message.empty()) return message;
    // Step back to the start of the last UTF-8 character.
    std::size_t i = message.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80) --i;
    std::size_t len = 1;
    char32_t last = DecodeAt(message, i, len);
    return last > U'.' ? message + "." : message;
}

PlainCaption StripKeyMarker(const std::string& caption) {
    PlainCaption out;
    for (std::size_t i = 0; i < caption.size(); ++i) {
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
            if (text[i] == '&') marked += '&';
            marked += text[i];
        }
        if (at != std::string::npos) taken += fold(text[at]);
        out.push_back(marked);
    }
    return out;
}

int LargeIconSize(int dpi) { return MulDiv(32, dpi, 96); }

}  // namespace kit::rules
